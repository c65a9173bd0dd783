/*
 * Supplies the help window's content as one fixed HTML string: a heading, a numbered workflow
 * through the compute, match and group-review tabs, then tables of settings, keys and pair hints,
 * and a note on when the extra hints appear. The function takes no input and keeps no state, so
 * every call yields the same text. Only simple markup is used (h2, h3, p, ol, table rows, b, i,
 * tt, one coloured span and a non-breaking-space entity), so the string can go straight into a
 * rich-text view.
 */
#include "app/HelpText.h"

namespace corvane {

// Builds a new QString from the literal on each call; nothing is cached, so a caller that shows
// the help repeatedly pays one conversion per call.
QString HelpHtml() {
    // The raw literal with its own delimiter lets the text hold double quotes ("identical",
    // "(stopped)") and parentheses without escaping; the line break right after the opening
    // delimiter becomes leading whitespace, which HTML ignores. fromUtf8 reads the literal's bytes
    // as UTF-8, so any non-ASCII character typed into the text needs the source saved as UTF-8.
    // Button captions, keys, setting names and the file names Corvane.INI, NoMatches.Txt,
    // BadFiles.txt, NotDuplicates.Txt and tivrel.txt are plain text here: renaming a control or
    // file elsewhere leaves this text unchanged until it is edited by hand.
    return QString::fromUtf8(R"HTML(
<h2>Corvane</h2>
<p>Corvane finds duplicate and near-duplicate pictures (JPEG, GIF and BMP files) in a folder
tree. It keeps a small colour signature of every picture in its signature table, finds the pairs
whose signatures lie within a margin of each other, and shows each pair side by side so you can
decide which file to keep.</p>

<h3>Workflow</h3>
<ol>
<li><b>Compute Signatures</b> tab: choose the <i>Compute Search Path</i> and press
<b>Compute Signatures</b>. Only new and changed pictures are read; records of files that are
gone are removed. The signature table lists every picture; clicking a row, or moving to it with
the arrow keys, shows the picture on the right.</li>
<li><b>Compute Matches</b> tab: set the <i>Match Margin</i> and press <b>Identify all
Matches</b>. Every pair of similar pictures becomes a row of the match table.
<b>Match Single Image</b> (on the first tab) finds the matches of the one picture selected in the
signature table instead.</li>
<li>Walk through the match table with the arrow keys. Below it the left picture, the right
picture and their difference picture are shown (black means no difference; "identical" is written
under it when every pixel is equal). Under each picture: pixel size, file size and date. Use the
buttons, or the keys below, to view, move or delete a file, or to drop the row. <b>Move</b>
asks for the folder (type it, or pick it with <b>...</b>) and the name: what you leave as
proposed is kept exactly as it is.</li>
<li><b>Review Groups</b> tab: all copies of one picture together. Every member of a group
matches the group's <i>reference</i> within the Match Margin (Colors as set); each shows its
MaxDiff to the reference and the hints below. Pick the keep rules (ticked rules decide in order,
as in a sort) and press <b>Select by Rules</b>: each group keeps one picture and the others are
selected (a red frame); tick or untick any box by hand, but a group always keeps one.
<b>Trash Selected</b> or <b>Move Selected</b> (into a folder, keeping the folders below the
search path) acts on the selection of every group; one <b>Undo</b> brings all of them back.
<b>Not a Duplicate</b> keeps the current picture and the reference (or two highlighted pictures)
apart, <b>Not Duplicates: Group</b> the whole group; the marks are kept in
<tt>NotDuplicates.Txt</tt> and hold while both files stay as they are (the program's own moves
take them along); Ctrl+Z takes a mark back. Thumbnails are kept in the desktop's
thumbnail cache (<tt>~/.cache/thumbnails</tt>).</li>
</ol>
<p>A running compute, conversion or identify run can be stopped with <b>Stop</b> or
<b>Esc</b>: it ends after the current picture, keeps everything done so far, and says
"(stopped)" in its summary. The next compute run carries on where it stopped. Closing the window
during a run stops it first; so does SIGTERM or Ctrl+C in the terminal, which then closes the
window as <b>Quit</b> does.</p>
<p>Started as <tt>corvane FOLDER</tt>, Corvane converts the bitmaps under FOLDER to JPEG, computes
the signatures and identifies all matches there; FOLDER is the search folder of that run only
(the title says so). Any other parameter does the same on the saved search folder. The status
line then sums up what the run did.</p>

<h3>Settings</h3>
<table cellspacing="4">
<tr><td><b>Compute Search Path</b></td><td>the folder whose pictures are computed</td></tr>
<tr><td><b>Force</b></td><td>compute every picture again, even if its date has not changed
(not kept between starts)</td></tr>
<tr><td><b>Sub Dirs</b></td><td>include the sub-folders of the search path</td></tr>
<tr><td><b>Normalize</b></td><td>even out the brightness before computing a signature, so a
lighter or darker copy still matches</td></tr>
<tr><td><b>Incremental Match</b></td><td>look for the matches of each new or changed picture
during the compute run</td></tr>
<tr><td><b>Orientation</b></td><td>turn JPEG and HEIC pictures upright by their orientation tag
before computing their signatures (and when showing them)</td></tr>
<tr><td><b>Formats</b></td><td>the picture files the compute run reads; JPG, GIF and BMP by
default, also PNG, WebP, TIFF, HEIC and AVIF where the installed libraries decode them</td></tr>
<tr><td><b>Match Margin</b></td><td>how far signature values may differ: about 5-10 finds
"identical" pictures, 50 and more finds "similar" ones</td></tr>
<tr><td><b>Colors</b></td><td>compare each colour separately; otherwise compare the sum of the
colours (black and white)</td></tr>
<tr><td><b>Rotations</b></td><td>also match copies turned by 90, 180 or 270 degrees or
mirrored</td></tr>
<tr><td><b>Ignore matches on these paths</b></td><td>one folder per line; a pair is only
compared when both pictures lie in listed folders or both lie outside them</td></tr>
<tr><td><b>Sort By</b></td><td>order of the signature table: by name, or by file date</td></tr>
<tr><td><b>Clr</b></td><td>empties both tables (the picture files are not touched)</td></tr>
<tr><td><b>Use trash</b></td><td>deleted pictures go to the desktop trash, from where
<b>Undo</b> brings them back; when off, or when no trash takes a file, you are asked before a
picture is deleted for good (Enter answers No)</td></tr>
</table>
<p>Settings, the window size and the divider positions are kept in <tt>Corvane.INI</tt>, the
ignore list in <tt>NoMatches.Txt</tt>, pictures that could not be read in <tt>BadFiles.txt</tt>,
all in the program folder.</p>

<h3>Keys</h3>
<table cellspacing="4">
<tr><td><b>D</b> or <b>Delete</b></td><td>in the match table: delete the left or the right
file of the pair (you are asked which)</td></tr>
<tr><td><b>K</b></td><td>drop the current match row; no file is touched (as <b>Delete Match
Record</b>)</td></tr>
<tr><td><b>L</b> / <b>R</b></td><td>open the left / right picture in its default viewer</td></tr>
<tr><td><b>Ctrl+Z</b></td><td>undo the last action: a delete, a move, Trash or Move Selected, or a conversion run, whole</td></tr>
<tr><td><b>Esc</b></td><td>stop a running compute, conversion or identify run</td></tr>
<tr><td><b>Arrow keys</b></td><td>move through a table; the pictures follow</td></tr>
<tr><td><b>Space</b></td><td>in a group's pictures: select or unselect the current one</td></tr>
<tr><td><b>Enter</b></td><td>in a group's pictures: open the current one in its default
viewer</td></tr>
<tr><td><b>Tab</b></td><td>to the next control (also out of the ignore list)</td></tr>
<tr><td><b>Alt</b> + underlined letter</td><td>press that button</td></tr>
</table>
<p>A right click on a file cell of the match table opens a menu to delete the left or right
file.</p>

<h3>Hints between the pictures</h3>
<p>These only inform; they help to choose which file to keep. The arrow points to the file
meant.</p>
<table cellspacing="4">
<tr><td><b>Same Name!</b></td><td>both files have the same name (letter case ignored)</td></tr>
<tr><td><b>Same Path!</b></td><td>both files lie in the same folder</td></tr>
<tr><td><b>Bigger</b></td><td>that file is more than 10&nbsp;% bigger <i>on disk</i> (file
size, not pixel size)</td></tr>
<tr><td><b>FROM BMP</b></td><td>that file was converted from a bitmap (its name holds
From-BMP)</td></tr>
<tr><td><b>FAVE</b></td><td>that file lies in a favourites folder (FAVES)</td></tr>
<tr><td><b>SHORT</b></td><td>that file lies in a shallow folder, near the top of the disk</td></tr>
<tr><td><b>Animation!</b></td><td>that file lies in an ANIMATIONS folder</td></tr>
<tr><td>a name in <span style="color:red"><b>red</b></span></td><td>that name is the other's
name plus one character (photo1.jpg beside photo.jpg): often the later copy</td></tr>
</table>
<p>FROM BMP, FAVE, SHORT and Animation! appear only when the file <tt>tivrel.txt</tt> exists in
the program folder.</p>
)HTML");
}

}  // namespace corvane
