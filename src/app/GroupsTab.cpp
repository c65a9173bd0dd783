/*
 * Builds the Review Groups tab: a list of duplicate groups, a tiled view of the current group's
 * members, a preview of one member with its difference to the group's reference, the keep rules,
 * and buttons that trash, move or mark members. TGroupListModel shows the group numbers that the
 * order and folder filter leave listed. TMemberModel holds the current group's files, captions and
 * facts, and reads each member's selection from the shared TGroupReview. TMemberDelegate paints
 * each member and toggles its box. Loading walks the window's two tables under its command guard,
 * then regroups at the Compute Matches margin and re-applies the earlier selection from its file
 * names. Previews load on one background thread, where only the newest request is shown, and file
 * actions run through the window's RunExclusive and Actions before the window is refreshed.
 */
#include "app/GroupsTab.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRunnable>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <filesystem>

#include "app/CorvaneUnit.h"
#include "app/MoveDialog.h"
#include "app/PathElision.h"
#include "app/WidgetMaking.h"
#include "review/PairView.h"
#include "review/WindowTexts.h"
#include "scan/TextFiles.h"
#include "util/StrToInt.h"

namespace corvane {

namespace {

// The settings-file section that ReadSettings and WriteSettings share for the order, the folder
// filter, the rule order and ticks, the preferred folders and the splitter state.
constexpr const char* kGroupsSection = "Groups";
// Each newly entered member restarts the single-shot timer, so only a member the mouse rests on
// for this long starts a preview load.
constexpr int kHoverPause = 150;  // ms before a hovered member is previewed

// Colour of the MaxDiff and hint lines: a lighter blue when the window colour has lightness below
// 128 (of 255), a darker one otherwise, so the text stays readable in dark and light palettes.
QColor HintColour(const QPalette& palette) {
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    return dark ? QColor(120, 185, 255) : QColor(0, 84, 166);
}

// Count followed by its noun: Plural(1, "group", "groups") gives "1 group", while Plural(0, ...)
// and Plural(3, ...) give "0 groups" and "3 groups".
std::string Plural(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// ------------------------------------------------------------ group list

void TGroupListModel::Reset(const TGroupReview* review, std::vector<size_t> listed) {
    // Swaps the review and the listed group numbers between the begin and end reset calls, so the
    // attached view drops its rows and current index in one step; listed holds group numbers in
    // display order.
    beginResetModel();
    review_ = review;
    listed_ = std::move(listed);
    endResetModel();
}

// A flat list: only the invisible root has rows.
int TGroupListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(listed_.size());
}

QVariant TGroupListModel::data(const QModelIndex& index, int role) const {
    // A row past the list, or a model that has no review yet, yields an empty value.
    if (!index.isValid() || review_ == nullptr || index.row() >= rowCount()) return {};
    const size_t group = GroupAt(index.row());
    if (role == Qt::DisplayRole) return Q(GroupListText(*review_, group));
    // The tooltip lists every member's file name, one per line; chop(1) removes the newline after
    // the last one.
    if (role == Qt::ToolTipRole) {
        QString names;
        for (const TGroupMember& member : review_->Groups().Group(group))
            names += Q(std::string(review_->Name(member.Picture))) + '\n';
        names.chop(1);
        return names;
    }
    return {};
}

// Returns the row where a group number is listed, or -1 when the order or filter left it out; a
// linear search over the listed numbers.
int TGroupListModel::RowOf(size_t group) const {
    const auto found = std::find(listed_.begin(), listed_.end(), group);
    return found == listed_.end() ? -1 : static_cast<int>(found - listed_.begin());
}

// ------------------------------------------------------------ members

TMemberModel::TMemberModel(TThumbnailLoader& thumbnails, QObject* parent)
    : QAbstractListModel(parent), thumbnails_(thumbnails) {
    // Each thumbnail the loader finishes refreshes the facts and the row of that file, if the file
    // is in the shown group.
    connect(&thumbnails_, &TThumbnailLoader::Ready, this,
            [this](const QString& fileName) { ThumbnailReady(fileName); });
}

// Rebuilds every per-row vector for one group, or leaves them all empty when the review or the
// group is missing. All file names are gathered before the caption loop, because each caption is
// formed against row 0 (the group's reference) and row 1 as well as its own file.
void TMemberModel::Show(TGroupReview* review, std::optional<size_t> group, bool showExtraHints) {
    beginResetModel();
    review_ = review;
    group_ = group;
    files_.clear();
    captions_.clear();
    facts_.clear();
    shown_.clear();
    thumbnailsShown_ = 0;
    if (review_ != nullptr && group_) {
        const std::span<const TGroupMember> members = review_->Groups().Group(*group_);
        for (const TGroupMember& member : members)
            files_.emplace_back(review_->Name(member.Picture));
        for (size_t m = 0; m < members.size(); ++m) {
            // In a one-member group the second file is passed as an empty string.
            captions_.push_back(MemberCaption(files_[0], files_[m],
                                              files_.size() > 1 ? files_[1] : "", m == 0,
                                              members[m].MaxDiff, showExtraHints));
            facts_.push_back(Facts(static_cast<int>(m)));
        }
        // One flag per row, all false: ThumbnailRole sets a row's flag the first time it hands out
        // a real image, so each row counts once in thumbnailsShown_.
        shown_.assign(files_.size(), false);
    }
    endResetModel();
}

// The pixel size comes from the loader's thumbnail; until that is ready, width and height are 0,
// and ThumbnailReady calls this again once the thumbnail arrives.
std::string TMemberModel::Facts(int row) const {
    const TThumbnail* thumbnail = thumbnails_.Find(files_[static_cast<size_t>(row)]);
    const int32_t width = thumbnail != nullptr ? thumbnail->Width : 0;
    const int32_t height = thumbnail != nullptr ? thumbnail->Height : 0;
    return MemberFactsText(width, height, files_[static_cast<size_t>(row)]);
}

// Announces a check-state change over every row, since one member's box also changes the kept
// frame that the delegate draws on the others.
void TMemberModel::SelectionChanged() {
    if (!files_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
}

int TMemberModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(files_.size());
}

// Returns an empty name for any row out of range, including -1 for no current member; ShowPreview
// treats an empty name as nothing to show.
std::string TMemberModel::File(int row) const {
    return row >= 0 && row < rowCount() ? files_[static_cast<size_t>(row)] : std::string();
}

QVariant TMemberModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto row = static_cast<size_t>(index.row());
    const TMemberCaption& caption = captions_[row];
    switch (role) {
        case Qt::DisplayRole:
            return Q(caption.Name);
        case Qt::ToolTipRole:
            // The tooltip joins the full path, the facts and the diff line with its hints, by
            // asking this function for DiffRole.
            return Q(files_[row] + "\n" + facts_[row]) + '\n' + data(index, DiffRole).toString();
        case Qt::CheckStateRole:
            // Rows exist only when Show had a review and a group, so both are set here; Checked
            // means selected to go, and that state lives in the review's selection, not in this
            // model.
            return review_->Selection().Selected(*group_, row) ? Qt::Checked : Qt::Unchecked;
        case FolderRole:
            return Q(caption.Folder);
        case FactsRole:
            return Q(facts_[row]);
        case DiffRole: {
            QString line = Q(caption.Diff);
            for (const std::string& hint : caption.Hints) line += " \u00B7 " + Q(hint);
            return line;
        }
        // Kept means not selected while at least one other member of the group is. With rows 1 and
        // 2 selected, row 0 is kept; with nothing selected, no row is kept.
        case KeptRole:
            return !review_->Selection().Selected(*group_, row) &&
                   review_->Selection().SelectedCount(*group_) > 0;
        case NameRedRole:
            return caption.NameRed;
        // No value while the thumbnail is pending, the error text after a failed load, or the
        // image once loaded. This const function records the first time each row hands out an
        // image.
        case ThumbnailRole: {
            const TThumbnail* thumbnail = thumbnails_.Find(files_[row]);
            if (thumbnail == nullptr) return {};
            if (!thumbnail->Image.isNull() && !shown_[row]) {
                shown_[row] = true;
                ++thumbnailsShown_;
            }
            return thumbnail->Image.isNull() ? QVariant(Q(thumbnail->Error))
                                             : QVariant(thumbnail->Image);
        }
        default:
            return {};
    }
}

// Accepts only check-box changes. The review's selection may refuse one, which is reported through
// OnRefused. All rows are repainted either way, so every box shows the state that actually holds.
bool TMemberModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || review_ == nullptr || !group_)
        return false;
    const bool selected = value.toInt() == Qt::Checked;
    const bool done =
        review_->Selection().SetSelected(*group_, static_cast<size_t>(index.row()), selected);
    SelectionChanged();  // the kept frames of the others change too
    if (!done && OnRefused) OnRefused();
    if (done && OnSelectionChanged) OnSelectionChanged();
    return done;
}

// Every valid row is enabled, can be highlighted, and has a box the user may tick.
Qt::ItemFlags TMemberModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// Updates every row whose file matches; the loop does not stop at the first match.
void TMemberModel::ThumbnailReady(const QString& fileName) {
    const std::string name = fileName.toStdString();
    for (size_t row = 0; row < files_.size(); ++row) {
        if (files_[row] != name) continue;
        facts_[row] = Facts(static_cast<int>(row));
        emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
    }
}

// ------------------------------------------------------------ member delegate

namespace {

// Padding in pixels around the thumbnail, the check box and the text lines of a member tile.
constexpr int kPad = 6;

int LineHeight(const QStyleOptionViewItem& option) {
    return option.fontMetrics.height();
}

}  // namespace

// The check box is a 20 by 20 square at the tile's top-left, inset by kPad. paint draws it here,
// and editorEvent hit-tests a slightly larger square around it.
QRect TMemberDelegate::CheckRect(const QRect& item) {
    return QRect(item.left() + kPad, item.top() + kPad, 20, 20);
}

// Each tile is as tall as the thumbnail box, plus three paddings, plus six text lines: the name,
// the folder, two fact lines and two diff lines.
QSize TMemberDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(kItemWidth, kThumbnailBox + 3 * kPad + 6 * LineHeight(option));
}

// Paints top to bottom: the highlight fill, the selection or focus frame, the thumbnail centred in
// its box, the check box over the top-left corner, then the name, the folder, the facts and the
// diff text. The painter state is saved and restored around all of it.
void TMemberDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    painter->save();
    // One pixel inside the cell, so the frames of neighbouring tiles do not touch.
    const QRect item = option.rect.adjusted(1, 1, -1, -1);
    const QPalette& palette = option.palette;
    const bool selected = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    // "current" here is Qt's highlight (State_Selected). It is separate from the check box, whose
    // Checked state means selected to go.
    const bool current = (option.state & QStyle::State_Selected) != 0;
    if (current) painter->fillRect(item, palette.color(QPalette::Highlight).lighter(170));
    // A member selected to go is framed in red, one kept beside them in green.
    const bool kept = index.data(TMemberModel::KeptRole).toBool();
    if (selected || kept) {
        // Three-pixel frame, red for selected and green for kept; it takes the place of the dashed
        // focus frame.
        painter->setPen(QPen(selected ? QColor(200, 30, 30) : QColor(30, 150, 60), 3));
        painter->drawRect(item.adjusted(1, 1, -2, -2));
    } else if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(palette.color(QPalette::Highlight), 1, Qt::DashLine));
        painter->drawRect(item.adjusted(0, 0, -1, -1));
    }
    const QRect box(item.left() + (item.width() - kThumbnailBox) / 2, item.top() + kPad,
                    kThumbnailBox, kThumbnailBox);
    const QVariant thumbnail = index.data(TMemberModel::ThumbnailRole);
    // The type id test keeps an error string from being taken for an image; an invalid variant
    // means the thumbnail is still pending.
    if (thumbnail.canConvert<QImage>() && thumbnail.typeId() == QMetaType::QImage) {
        const QImage image = thumbnail.value<QImage>();
        QSize size = image.size();
        // Only shrinks. A larger thumbnail is scaled into the box keeping its aspect, so one twice
        // as wide as high fills the box width and half its height, centred vertically. A smaller
        // one is drawn at its own size.
        if (size.width() > box.width() || size.height() > box.height())
            size.scale(box.size(), Qt::KeepAspectRatio);
        const QRect target(box.left() + (box.width() - size.width()) / 2,
                           box.top() + (box.height() - size.height()) / 2, size.width(),
                           size.height());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, image);
        // A translucent red wash over members selected to go.
        if (selected) painter->fillRect(target, QColor(200, 30, 30, 60));
    } else {
        painter->fillRect(box, palette.color(QPalette::AlternateBase));
        painter->setPen(palette.color(QPalette::PlaceholderText));
        // A load error is shown as "Cannot show:" followed by its text; while the loader is still
        // working, an ellipsis is shown.
        const QString text =
            thumbnail.isValid() ? "Cannot show:\n" + thumbnail.toString() : "\u2026";
        painter->drawText(box.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, text);
    }
    QStyleOptionViewItem check = option;
    check.rect = CheckRect(item);
    check.state = QStyle::State_Enabled | (selected ? QStyle::State_On : QStyle::State_Off);
    // Fills behind the indicator so it stays visible where it overlaps the thumbnail.
    painter->fillRect(check.rect.adjusted(-2, -2, 2, 2), palette.color(QPalette::Base));
    QApplication::style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter);

    const int line = LineHeight(option);
    // The text lines start just below the thumbnail box and move down by one line height each.
    QRect text(item.left() + kPad, box.bottom() + kPad, item.width() - 2 * kPad, line);
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    // The name turns red when the caption flags it.
    painter->setPen(index.data(TMemberModel::NameRedRole).toBool() ? QColor(Qt::red)
                                                                   : palette.color(QPalette::Text));
    const QString name = index.data(Qt::DisplayRole).toString();
    // Long names are elided along the path to the tile width, measured in the bold font they are
    // drawn in.
    painter->drawText(text, Qt::AlignHCenter, ElidePath(name, QFontMetrics(bold), text.width()));
    painter->setFont(option.font);
    painter->setPen(palette.color(QPalette::Text));
    const QString folder = index.data(TMemberModel::FolderRole).toString();
    text.translate(0, line);
    painter->drawText(text, Qt::AlignHCenter, ElidePath(folder, option.fontMetrics, text.width()));
    // Pixel and file size on one line, the date on the next.
    const QString facts = index.data(TMemberModel::FactsRole).toString();
    // Splits the facts at their last separator: the text before it goes on one line, and the text
    // after the three-character separator goes on the next. With no separator, the whole text
    // fills the first line and the second is empty.
    const qsizetype cut = facts.lastIndexOf(" \u00B7 ");
    for (const QString& part :
         {cut < 0 ? facts : facts.left(cut), cut < 0 ? QString() : facts.mid(cut + 3)}) {
        text.translate(0, line);
        painter->drawText(text, Qt::AlignHCenter,
                          option.fontMetrics.elidedText(part, Qt::ElideRight, text.width()));
    }
    // MaxDiff and the hints: two lines when they need them.
    text.translate(0, line);
    // The diff text may wrap onto a second line; sizeHint reserves both lines.
    text.setHeight(2 * line);
    painter->setPen(HintColour(palette));
    painter->drawText(text, Qt::AlignHCenter | Qt::TextWordWrap,
                      index.data(TMemberModel::DiffRole).toString());
    painter->restore();
}

// Toggles the box on a left-button release inside it, or on Space or Select. Presses and
// double-clicks inside the box are consumed, so they do not move the highlight or open the file.
// Outside the box, they go on to the view, where a double-click can open the member.
bool TMemberDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto toggle = [&] {
        const bool selected = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // setData asks the review, which may refuse; the returned true only says the event was
        // handled.
        model->setData(index, selected ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        return true;
    };
    // The same rectangle that paint uses (the tile inset by 1, then CheckRect), grown by 3 pixels
    // on every side to make the box easier to hit.
    const QRect box = CheckRect(option.rect.adjusted(1, 1, -1, -1)).adjusted(-3, -3, 3, 3);
    switch (event->type()) {
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && box.contains(mouse->position().toPoint()))
                return toggle();
            return false;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return box.contains(static_cast<QMouseEvent*>(event)->position().toPoint());
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            return key == Qt::Key_Space || key == Qt::Key_Select ? toggle() : false;
        }
        default:
            return false;
    }
}

// ------------------------------------------------------------ the tab

TGroupsTab::TGroupsTab(TCorvaneForm& form, QWidget* parent)
    : QWidget(parent), form_(form), previewPool_(std::make_unique<QThreadPool>()) {
    setObjectName("GroupsTabSheet");
    // One preview thread, so loads run one after another; ShowPreview drops queued jobs, so at
    // most one waits behind the running one.
    previewPool_->setMaxThreadCount(1);
    // Each thumbnail the loader finishes reaches the member model through the loader's Ready
    // signal.
    Thumbnails = new TThumbnailLoader(TThumbnailCache(), this);
    GroupModel = new TGroupListModel(this);
    MemberModel = new TMemberModel(*Thumbnails, this);
    // Single-shot timer: each entered member restarts it, and its timeout previews the member
    // stored in hoverRow_.
    hoverTimer_ = new QTimer(this);
    hoverTimer_->setSingleShot(true);
    hoverTimer_->setInterval(kHoverPause);

    auto* layout = new QVBoxLayout(this);
    BuildTopRow(layout);
    GroupsSplitter = Named(new QSplitter(Qt::Horizontal, this), "GroupsSplitter");
    GroupsSplitter->setChildrenCollapsible(false);
    layout->addWidget(GroupsSplitter, 1);

    // A flat tree: its one column takes the list's width and elides.
    GroupList = Named(new QTreeView(GroupsSplitter), "GroupList");
    GroupList->setModel(GroupModel);
    GroupList->setRootIsDecorated(false);
    GroupList->setHeaderHidden(true);
    GroupList->setUniformRowHeights(true);
    GroupList->setItemsExpandable(false);
    GroupList->setTextElideMode(Qt::ElideRight);
    // No horizontal scroll bar: long captions elide in the single column instead.
    GroupList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    GroupList->setMinimumWidth(160);

    // The members with the count of what is selected under them.
    auto* middle = new QWidget(GroupsSplitter);
    auto* middleLayout = new QVBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->setSpacing(2);
    MemberView = Named(new QListView(middle), "MemberView");
    lSelectionInfo = Named(new QLabel(middle), "lSelectionInfo");
    // With an ignored horizontal size policy, a long selection text never widens the middle
    // column.
    lSelectionInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    middleLayout->addWidget(MemberView, 1);
    middleLayout->addWidget(lSelectionInfo);
    MemberView->setModel(MemberModel);
    MemberView->setItemDelegate(new TMemberDelegate(MemberView));
    // Members flow as wrapped tiles of one size, taken from the delegate's size hint. They are
    // re-laid out when the view resizes, and the user cannot drag them.
    MemberView->setViewMode(QListView::IconMode);
    MemberView->setMovement(QListView::Static);
    MemberView->setResizeMode(QListView::Adjust);
    MemberView->setUniformItemSizes(true);
    MemberView->setWrapping(true);
    MemberView->setSpacing(4);
    MemberView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Mouse tracking makes the view emit entered while no button is held, which drives the hover
    // preview.
    MemberView->setMouseTracking(true);
    MemberView->setMinimumWidth(TMemberDelegate::kThumbnailBox + 40);
    // The view itself has no tooltip; each member's tooltip comes from ToolTipRole.
    MemberView->setToolTip("");
    // Watches the viewport so that its Leave event returns the preview to the current member (see
    // eventFilter).
    MemberView->viewport()->installEventFilter(this);

    auto* right = new QSplitter(Qt::Vertical, GroupsSplitter);
    right->setObjectName("GroupsRightSplitter");
    right->setChildrenCollapsible(false);
    right->addWidget(BuildPreviewColumn(right));
    // The rules scroll when the window is too low for them.
    auto* rulesScroll = new QScrollArea(right);
    rulesScroll->setWidgetResizable(true);
    rulesScroll->setFrameShape(QFrame::NoFrame);
    rulesScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rulesScroll->setWidget(BuildRulesBox(rulesScroll));
    // Wide enough for the rules box plus a vertical scroll bar, so a scroll bar never covers the
    // rules and no horizontal one is needed.
    rulesScroll->setMinimumWidth(rulesScroll->widget()->minimumSizeHint().width() +
                                 rulesScroll->verticalScrollBar()->sizeHint().width());
    rulesScroll->setMinimumHeight(80);
    right->addWidget(rulesScroll);
    // The preview column takes the extra height, while the rules keep their own.
    right->setStretchFactor(0, 1);
    right->setStretchFactor(1, 0);
    // Extra width goes 2 : 4 : 2 to the group list, the members and the right column.
    GroupsSplitter->setStretchFactor(0, 2);
    GroupsSplitter->setStretchFactor(1, 4);
    GroupsSplitter->setStretchFactor(2, 2);
    BuildButtonRow(layout);
    Connect();
    // Shows the empty state at once: with no current group, the member model is empty, the preview
    // is cleared, and the group and selection buttons are disabled.
    ShowCurrentGroup();
}

// Drops queued previews and waits for the running one, whose job captures this, before the tab's
// members are destroyed.
TGroupsTab::~TGroupsTab() {
    previewPool_->clear();
    previewPool_->waitForDone();
}

void TGroupsTab::BuildTopRow(QVBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    RefreshButton = MakeButton(this, "GroupsRefreshButton", "&Refresh",
                               "Form the groups anew from the match table, at the Match Margin "
                               "and Colors setting of Compute Matches");
    lGroupsInfo = Named(new QLabel(this), "lGroupsInfo");
    lGroupsInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    OrderBox = Named(new QComboBox(this), "GroupOrderBox");
    OrderBox->addItems({"Largest first", "Closest first"});
    OrderBox->setToolTip("Most pictures first, or the smallest MaxDiff first");
    auto* orderLabel = new QLabel("&Order:", this);
    orderLabel->setBuddy(OrderBox);
    // The folder filter is the line edit of a TFolderEdit, so its browse button fills the filter
    // with a slash-ended folder.
    auto* folderEdit = Named(new TFolderEdit(this), "GroupFolderEdit");
    FolderFilterEdit = folderEdit->Edit;
    // An empty filter lists every group.
    FolderFilterEdit->setPlaceholderText("every folder");
    FolderFilterEdit->setClearButtonEnabled(true);
    FolderFilterEdit->setToolTip("Only the groups with a picture in this folder or below it");
    auto* folderLabel = new QLabel("&Folder:", this);
    folderLabel->setBuddy(FolderFilterEdit);
    row->addWidget(RefreshButton);
    row->addWidget(lGroupsInfo, 3);
    row->addWidget(orderLabel);
    row->addWidget(OrderBox);
    row->addWidget(folderLabel);
    row->addWidget(folderEdit, 2);
}

QWidget* TGroupsTab::BuildPreviewColumn(QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    lPreviewCaption = Named(new TElidedLabel(column), "lPreviewCaption");
    MemberImage = MakeView(column, "MemberImage",
                           "The member under the mouse or the current one: click to open it");
    GroupDiffImage = MakeView(column, "GroupDiffImage",
                              "Its difference to the reference, pixel by pixel: black where equal");
    lPreviewInfo = Named(new QLabel(column), "lPreviewInfo");
    lPreviewInfo->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lPreviewInfo->setWordWrap(true);
    lPreviewInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* diffCaption = new QLabel("Difference to the reference", column);
    diffCaption->setAlignment(Qt::AlignHCenter);
    layout->addWidget(lPreviewCaption);
    layout->addWidget(MemberImage, 1);
    layout->addWidget(diffCaption);
    layout->addWidget(GroupDiffImage, 1);
    layout->addWidget(lPreviewInfo);
    return column;
}

QWidget* TGroupsTab::BuildRulesBox(QWidget* parent) {
    auto* box = Named(new QGroupBox("Keep the best of each group", parent), "KeepRulesBox");
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(3);
    KeepRulesList = Named(new QListWidget(box), "KeepRulesList");
    KeepRulesList->setToolTip(
        "Ticked rules decide in order, as in a sort: the first decides, the next breaks its "
        "ties. Drag or use the arrows to change the order.");
    // InternalMove lets the user drag rules into a new order; ChosenRules reads them in list
    // order.
    KeepRulesList->setDragDropMode(QAbstractItemView::InternalMove);
    // The list has no scroll bar because its height is fixed to the first row's height times the
    // number of rules, plus both frames and 2 pixels. For example, rows of 20 pixels, six rules
    // and a 1-pixel frame give 124.
    KeepRulesList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Each item carries its rule's value in UserRole, so the order and ticks can be read back
    // after dragging; MostPixels and LargestFile start out ticked.
    for (TKeepRule rule : AllKeepRules()) {
        auto* item = new QListWidgetItem(Q(KeepRuleCaption(rule)), KeepRulesList);
        item->setData(Qt::UserRole, static_cast<int>(rule));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(rule == TKeepRule::MostPixels || rule == TKeepRule::LargestFile
                                ? Qt::Checked
                                : Qt::Unchecked);
    }
    RuleUpButton = MakeButton(box, "RuleUpButton", "\u25B2", "Move the rule up (earlier)");
    RuleDownButton = MakeButton(box, "RuleDownButton", "\u25BC", "Move the rule down (later)");
    auto* arrows = new QVBoxLayout;
    arrows->addWidget(RuleUpButton);
    arrows->addWidget(RuleDownButton);
    arrows->addStretch(1);
    auto* rulesRow = new QHBoxLayout;
    rulesRow->addWidget(KeepRulesList, 1);
    rulesRow->addLayout(arrows);
    layout->addLayout(rulesRow);
    // Room for every rule, no more.
    KeepRulesList->setFixedHeight(KeepRulesList->sizeHintForRow(0) * KeepRulesList->count() +
                                  2 * KeepRulesList->frameWidth() + 2);
    auto* preferredLabel = new QLabel("Preferred folders (one per line, first best):", box);
    PreferredMemo = Named(new QPlainTextEdit(box), "PreferredMemo");
    PreferredMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves focus onward instead of typing a tab into the folder list.
    PreferredMemo->setTabChangesFocus(true);
    PreferredMemo->setToolTip(
        "For the rule \"In a preferred folder\": a folder and its sub-folders");
    preferredLabel->setBuddy(PreferredMemo);
    layout->addWidget(preferredLabel);
    // Three text lines tall, plus 12 pixels of margin.
    PreferredMemo->setFixedHeight(PreferredMemo->fontMetrics().lineSpacing() * 3 + 12);
    layout->addWidget(PreferredMemo);
    SelectByRulesButton = MakeButton(box, "SelectByRulesButton", "&Select by Rules",
                                     "In every group, keep the member the rules pick and "
                                     "select the others");
    ClearSelectionButton =
        MakeButton(box, "ClearSelectionButton", "Clear", "Select nothing in any group");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(SelectByRulesButton, 1);
    buttons->addWidget(ClearSelectionButton);
    layout->addLayout(buttons);
    return box;
}

void TGroupsTab::BuildButtonRow(QVBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    TrashSelectedButton =
        MakeButton(this, "TrashSelectedButton", "&Trash Selected",
                   "Send the selected members of every group to the trash, with their records "
                   "(one Undo or Ctrl+Z brings them all back)");
    MoveSelectedButton = MakeButton(this, "MoveSelectedButton", "&Move Selected\u2026",
                                    "Move the selected members of every group into a folder, "
                                    "keeping their folders below the search path");
    NotDuplicatePairButton =
        MakeButton(this, "NotDuplicatePairButton", "&Not a Duplicate",
                   "The highlighted picture and the reference (or the two highlighted pictures, "
                   "Ctrl+click) are different pictures: never group them again while both "
                   "files stay as they are");
    NotDuplicateGroupButton = MakeButton(this, "NotDuplicateGroupButton", "Not Duplicates: &Group",
                                         "No two pictures of this group are duplicates");
    ViewMemberButton = MakeButton(this, "ViewMemberButton", "&View",
                                  "Open the highlighted picture in its default viewer (Enter)");
    BrowseMemberButton = MakeButton(this, "BrowseMemberButton", "&Browse",
                                    "Open the folder of the highlighted picture");
    // The stretch pushes every button to the right end of the row.
    row->addStretch(1);
    for (QPushButton* button : {TrashSelectedButton, MoveSelectedButton, NotDuplicatePairButton,
                                NotDuplicateGroupButton, ViewMemberButton, BrowseMemberButton})
        row->addWidget(button);
}

void TGroupsTab::Connect() {
    connect(RefreshButton, &QPushButton::clicked, this, [this] { LoadGroups(); });
    // A new order relists the groups and keeps the current group if it is still listed.
    connect(OrderBox, &QComboBox::currentIndexChanged, this, [this] { Relist(); });
    // Each keystroke in the folder filter restarts a 300 ms single-shot timer, so the list is
    // rebuilt only after a pause in typing.
    auto* filterPause = new QTimer(this);
    filterPause->setSingleShot(true);
    filterPause->setInterval(300);
    connect(FolderFilterEdit, &QLineEdit::textChanged, filterPause, qOverload<>(&QTimer::start));
    connect(filterPause, &QTimer::timeout, this, [this] { Relist(); });
    connect(GroupList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ShowCurrentGroup(); });
    // A click or keyboard move to another member previews it at once, without the hover pause.
    connect(MemberView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ShowPreview(CurrentMember()); });
    // Remembers the row under the mouse and restarts the hover timer; only the last row entered
    // before the pause is previewed.
    connect(MemberView, &QListView::entered, this, [this](const QModelIndex& index) {
        hoverRow_ = index.row();
        hoverTimer_->start();
    });
    connect(hoverTimer_, &QTimer::timeout, this, [this] { ShowPreview(hoverRow_); });
    // activated, from Enter or a click as the platform sets, opens that member with the desktop.
    connect(MemberView, &QListView::activated, this, [this](const QModelIndex& index) {
        form_.ShellOpenFile(MemberModel->File(index.row()));
    });
    // Opens the member the preview shows, which may be the hovered one rather than the current
    // one.
    connect(MemberImage, &TImage32::clicked, this,
            [this] { form_.ShellOpenFile(MemberModel->File(previewRow_)); });
    // The review refused to select a member, so the user is told why on the status line.
    MemberModel->OnRefused = [this] {
        form_.ShowStatus("A group keeps at least one picture: clear another member's box first.");
    };
    MemberModel->OnSelectionChanged = [this] { ShowSelectionInfo(); };
    connect(RuleUpButton, &QPushButton::clicked, this, [this] { MoveRule(-1); });
    connect(RuleDownButton, &QPushButton::clicked, this, [this] { MoveRule(1); });
    connect(SelectByRulesButton, &QPushButton::clicked, this, [this] { SelectByRules(); });
    connect(ClearSelectionButton, &QPushButton::clicked, this, [this] { ClearSelection(); });
    connect(TrashSelectedButton, &QPushButton::clicked, this, [this] { TrashSelected(); });
    connect(MoveSelectedButton, &QPushButton::clicked, this, [this] { MoveSelected(); });
    connect(NotDuplicatePairButton, &QPushButton::clicked, this,
            [this] { MarkPairNotDuplicate(); });
    connect(NotDuplicateGroupButton, &QPushButton::clicked, this,
            [this] { MarkGroupNotDuplicate(); });
    connect(ViewMemberButton, &QPushButton::clicked, this,
            [this] { form_.ShellOpenFile(MemberModel->File(CurrentMember())); });
    connect(BrowseMemberButton, &QPushButton::clicked, this,
            [this] { form_.BrowseFolderOf(MemberModel->File(CurrentMember())); });
    QWidget::setTabOrder(RefreshButton, OrderBox);
    QWidget::setTabOrder(OrderBox, FolderFilterEdit);
    QWidget::setTabOrder(FolderFilterEdit, GroupList);  // past the folder picker: a click away
    QWidget::setTabOrder(GroupList, MemberView);
    QWidget::setTabOrder(MemberView, TrashSelectedButton);
}

// The event always goes on to QWidget. Stopping the timer keeps a pending hover preview from
// firing after the mouse has left.
bool TGroupsTab::eventFilter(QObject* watched, QEvent* event) {
    // Leaving the members: the preview goes back to the current one.
    if (watched == MemberView->viewport() && event->type() == QEvent::Leave) {
        hoverTimer_->stop();
        if (previewRow_ != CurrentMember()) ShowPreview(CurrentMember());
    }
    return QWidget::eventFilter(watched, event);
}

// ------------------------------------------------------------ loading and listing

void TGroupsTab::showEvent(QShowEvent* event) {
    // Groups marked stale while the tab was hidden load once it is shown, on a zero-delay timer
    // that runs after this show event has finished.
    QWidget::showEvent(event);
    if (stale_) QTimer::singleShot(0, this, [this] { LoadIfStale(); });
}

// Flags the groups as out of date. A visible tab reloads on the next event-loop turn, and a hidden
// one when it is next shown. Several calls in one turn queue several timers, but the first load
// clears stale_ on success and on failure, so the others do nothing.
void TGroupsTab::MarkStale() {
    stale_ = true;
    if (isVisible()) QTimer::singleShot(0, this, [this] { LoadIfStale(); });
}

void TGroupsTab::LoadIfStale() {
    if (stale_ && isVisible()) LoadGroups();
}

// Rebuilds the review from the engine's match and signature tables. It does nothing before
// start-up has ended or while another command holds the guard, and holds the guard itself as
// "Review Groups". The selected files and the list row are taken first, so the same files can be
// selected again and the list can return to the same place.
void TGroupsTab::LoadGroups() {
    if (!form_.started_) return;     // start-up has not ended well
    if (form_.Guard.Busy()) return;  // the command's end marks the groups stale again
    TCommandScope scope(form_.Guard, "Review Groups");
    // Selected files exist only after a successful load; before that, nothing is carried over.
    const std::vector<std::string> selected =
        loaded_ ? Review.SelectedFiles() : std::vector<std::string>{};
    const int row = GroupList->currentIndex().row();
    try {
        // Any exception from here on, including one from the margin conversion, ends in the outer
        // catch, which resets the cursor and empties the review.
        const int32_t margin = StrToInt(form_.MarginText());
        const bool perChannel = form_.ColorsCB();
        form_.SetScreenCursor(TCursor::crHourGlass);
        // The grids' current records stay where they are.
        TStoreTable& matches = form_.MatchTable();
        TStoreTable& signatures = form_.SignaturesTable();
        const TBookmark matchHere = matches.TakeBookmark();
        const TBookmark signatureHere = signatures.TakeBookmark();
        // As in TrashSelected, walking_ marks a deliberate walk over the tables, so the window
        // does not show the pair for every record.
        form_.walking_ = true;
        // Views of both tables are suspended while Review.Load walks them, and resumed in restore.
        matches.SuspendViews();
        signatures.SuspendViews();
        // Runs on the normal path and, through the inner catch that rethrows, on the error path
        // too. Either way, the bookmarks, the views and walking_ are put back before anything else
        // happens.
        const auto restore = [&] {
            matches.MoveToBookmark(matchHere);
            signatures.MoveToBookmark(signatureHere);
            matches.ResumeViews();
            signatures.ResumeViews();
            form_.walking_ = false;
        };
        try {
            Review.Load(form_.Engine().Matches, form_.Engine().Signatures,
                        form_.Engine().State.ProgramFolder);
        } catch (...) {
            restore();
            throw;
        }
        restore();
        // Regrouping and reselection happen only after the tables have been put back.
        Review.Regroup(margin, perChannel);
        Review.Reselect(selected);
        // For the info line: margin 10 with Colors ticked reads "margin 10, colors", and with it
        // clear, "margin 10, sum".
        marginText_ = "margin " + std::to_string(margin) + (perChannel ? ", colors" : ", sum");
        loaded_ = true;
        stale_ = false;
        form_.SetScreenCursor(TCursor::crDefault);
    } catch (const std::exception& e) {
        form_.SetScreenCursor(TCursor::crDefault);
        stale_ = false;  // shown until the next change or Refresh
        // An empty review, so the list and members show nothing and the info line says "No groups
        // yet".
        Review = TGroupReview();
        loaded_ = false;
        form_.ShowStatus(std::string("Review Groups: ") + e.what());
    }
    // The old row, or 0 when nothing was current; RelistAt clamps it to the list.
    RelistAt(std::max(0, row));
}

// -1 asks RelistAt to keep whichever group was current, if it is still listed.
void TGroupsTab::Relist() {
    RelistAt(-1);
}

// Lists the groups in the chosen order and folder, writes the summary line, then picks a row. A
// wanted row of 0 or more is used as given; otherwise the row of the previously current group is
// used, or 0. The result is clamped to the last row: wanted 7 in a list of 5 shows row 4, and a
// current group now filtered out gives RowOf -1, so row 0.
void TGroupsTab::RelistAt(int wanted) {
    const auto order = OrderBox->currentIndex() == 1 ? TGroupReview::TOrder::Closest
                                                     : TGroupReview::TOrder::Largest;
    const std::string folder = FolderFilterEdit->text().trimmed().toStdString();
    // Remembers the group number, not the row, because a new order can move the group.
    const size_t before = GroupModel->rowCount() > 0 && GroupList->currentIndex().isValid()
                              ? GroupModel->GroupAt(GroupList->currentIndex().row())
                              : SIZE_MAX;
    GroupModel->Reset(&Review, Review.ListedGroups(order, folder));
    const size_t total = Review.Groups().Count();
    const size_t listed = static_cast<size_t>(GroupModel->rowCount());
    std::string info = loaded_ ? Plural(total, "group", "groups") + " of " +
                                     Plural(Review.Groups().MemberCount(), "picture", "pictures") +
                                     " at " + marginText_
                               : std::string("No groups yet");
    // For example, "12 groups of 40 pictures at margin 10, sum · 3 in the folder" when the filter
    // hides the other nine.
    if (loaded_ && listed != total) info += " \u00B7 " + std::to_string(listed) + " in the folder";
    // Marks that lapsed are kept in their file, and told, never dropped unasked.
    const size_t lapsed = loaded_ ? Review.LapsedMarks() : 0;
    if (lapsed > 0)
        info += " \u00B7 " +
                Plural(lapsed, "\"not a duplicate\" mark", "\"not a duplicate\" marks") +
                " no longer " + (lapsed == 1 ? "holds" : "hold") + " (a file changed or is gone)";
    lGroupsInfo->setText(Q(info));
    int row = wanted;
    // With the list empty, row 0 is still passed on, and ShowListedGroup then empties the member
    // view.
    if (row < 0) row = before == SIZE_MAX ? 0 : std::max(0, GroupModel->RowOf(before));
    ShowListedGroup(std::min(row, std::max(0, GroupModel->rowCount() - 1)));
}

// Setting the current index normally fires currentChanged, which shows the group. The member model
// is rebuilt here only when that did not happen: when the row was already current but another
// group now sits under it, or when the list is empty.
void TGroupsTab::ShowListedGroup(int row) {
    if (row < GroupModel->rowCount()) {
        GroupList->setCurrentIndex(GroupModel->index(row));
        if (GroupList->currentIndex().row() == row && MemberModel->Group() &&
            *MemberModel->Group() == GroupModel->GroupAt(row))
            return;  // shown already
    }
    ShowCurrentGroup();
}

void TGroupsTab::ShowCurrentGroup() {
    const int row = GroupList->currentIndex().row();
    std::optional<size_t> group;
    if (row >= 0 && row < GroupModel->rowCount()) group = GroupModel->GroupAt(row);
    // The caption hints follow the engine's ShowExtraHints setting at the moment the group is
    // shown.
    MemberModel->Show(&Review, group, form_.Engine().State.ShowExtraHints);
    WantThumbnails();
    // The first member beside the reference: its difference shows at once.
    if (MemberModel->rowCount() > 0)
        MemberView->setCurrentIndex(MemberModel->index(std::min(1, MemberModel->rowCount() - 1)));
    else
        ShowPreview(-1);
    // These buttons need a shown group; Trash, Move and Clear instead follow the selection in
    // ShowSelectionInfo.
    for (QPushButton* button :
         {NotDuplicatePairButton, NotDuplicateGroupButton, ViewMemberButton, BrowseMemberButton})
        button->setEnabled(group.has_value());
    ShowSelectionInfo();
}

// Asks for the current group's files first, then the members of the next two listed groups as
// later work.
void TGroupsTab::WantThumbnails() {
    // This group now; the next ones while the user looks at it.
    std::vector<std::string> later;
    const int row = GroupList->currentIndex().row();
    // With current row 3 of 5, only row 4 is added; with no current row (-1), rows 0 and 1 are
    // added.
    for (int next = row + 1; next <= row + 2 && next < GroupModel->rowCount(); ++next)
        for (const TGroupMember& member : Review.Groups().Group(GroupModel->GroupAt(next)))
            later.emplace_back(Review.Name(member.Picture));
    Thumbnails->Want(MemberModel->Files(), later);
}

// A copy of the shown file names, in row order.
std::vector<std::string> TMemberModel::Files() const {
    return files_;
}

// Counts over every group, not only the listed ones, so a folder filter cannot hide selected
// pictures from the count or from Trash and Move. For example, two selected in one group and one
// in another give "Selected: 3 pictures in 2 groups".
void TGroupsTab::ShowSelectionInfo() {
    size_t pictures = 0;
    size_t groups = 0;
    for (size_t g = 0; g < Review.Groups().Count(); ++g) {
        const size_t count = Review.Selection().SelectedCount(g);
        pictures += count;
        groups += count > 0 ? 1 : 0;
    }
    lSelectionInfo->setText(Q(pictures == 0
                                  ? std::string("Nothing selected")
                                  : "Selected: " + Plural(pictures, "picture", "pictures") +
                                        " in " + Plural(groups, "group", "groups")));
    TrashSelectedButton->setEnabled(pictures > 0);
    MoveSelectedButton->setEnabled(pictures > 0);
    ClearSelectionButton->setEnabled(pictures > 0);
}

// The row of the highlighted current member, or -1 when there is none.
int TGroupsTab::CurrentMember() const {
    return MemberView->currentIndex().isValid() ? MemberView->currentIndex().row() : -1;
}

// The Ctrl+click highlighted rows in ascending order, so a pair always comes as lower row, then
// higher row.
std::vector<int> TGroupsTab::HighlightedMembers() const {
    std::vector<int> rows;
    for (const QModelIndex& index : MemberView->selectionModel()->selectedIndexes())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// ------------------------------------------------------------ preview

namespace {

// Wraps a function as a QRunnable for the preview pool, which deletes the job after run by
// default.
class TPreviewJob : public QRunnable {
  public:
    explicit TPreviewJob(std::function<void()> work) : work_(std::move(work)) {}
    void run() override { work_(); }

  private:
    std::function<void()> work_;
};

// Loads a picture on the worker thread. A failing load yields a 0 by 0 raster instead of an
// exception, so the job always posts a result.
std::shared_ptr<TBitmap32> LoadQuietly(const std::string& fileName, const TLoadOptions& options) {
    auto raster = std::make_shared<TBitmap32>();
    try {
        LoadConversionPicture(QuietLoadControls(), fileName, *raster, nullptr, options);
    } catch (const std::exception&) {
        raster->SetSize(0, 0);
    }
    return raster;
}

}  // namespace

// Each call takes a new request number, and only the result carrying the newest number is shown,
// so a slow load for a member hovered earlier is dropped. An empty name (row -1 or out of range)
// clears the images and texts at once. The last reference raster is reused while its file and the
// orientation option are unchanged, so moving among one group's members loads only the member.
void TGroupsTab::ShowPreview(int row) {
    const uint64_t request = ++previewRequest_;
    previewRow_ = row;
    const std::string member = MemberModel->File(row);
    const std::string reference = MemberModel->File(0);
    if (member.empty()) {
        MemberImage->Bitmap().SetSize(0, 0);
        GroupDiffImage->Bitmap().SetSize(0, 0);
        lPreviewCaption->SetPath("");
        lPreviewInfo->setText("");
        return;
    }
    lPreviewCaption->SetPath(Q(member));
    lPreviewInfo->setText("\u2026");
    // The reference's raster is kept while its group is shown.
    // As the pair view loads them (the Orientation setting).
    const TLoadOptions options = form_.ViewLoadOptions();
    // The key includes the orientation setting, since the same file loads differently with and
    // without it: "a.jpg\n1" and "a.jpg\n0" are different keys.
    const std::string referenceKey = reference + (options.ApplyOrientation ? "\n1" : "\n0");
    // Read on the GUI thread and captured by value, so the worker never touches referenceFile_ or
    // referenceRaster_.
    std::shared_ptr<TBitmap32> known = referenceFile_ == referenceKey ? referenceRaster_ : nullptr;
    // Drops queued jobs that have not started; a running job still finishes, and its result fails
    // the request check.
    previewPool_->clear();
    previewPool_->start(
        new TPreviewJob([this, request, member, reference, referenceKey, known, options] {
            std::shared_ptr<TBitmap32> base = known ? known : LoadQuietly(reference, options);
            // When the member is the reference, the same raster is used twice, the diff stays an
            // empty bitmap, and the text reads "the reference".
            std::shared_ptr<TBitmap32> picture =
                member == reference ? base : LoadQuietly(member, options);
            auto diff = std::make_shared<TBitmap32>();
            if (member != reference) ComputeDifferencePicture(*base, *picture, *diff);
            std::string info =
                member == reference ? "the reference" : DifferenceInfoText(*base, *picture, *diff);
            // The result returns to the GUI thread through a queued call on this; the cached
            // reference is updated there even when the request is stale.
            QMetaObject::invokeMethod(
                this,
                [this, request, referenceKey, base, picture, diff, info] {
                    referenceFile_ = referenceKey;
                    referenceRaster_ = base;
                    PreviewArrived(request, picture, diff, info);
                },
                Qt::QueuedConnection);
        }));
}

void TGroupsTab::PreviewArrived(uint64_t request, std::shared_ptr<TBitmap32> member,
                                std::shared_ptr<TBitmap32> diff, const std::string& info) {
    if (request != previewRequest_) return;  // another member is wanted by now
    MemberImage->Bitmap().Assign(member.get());
    GroupDiffImage->Bitmap().Assign(diff.get());
    MemberImage->Invalidate();
    GroupDiffImage->Invalidate();
    // The facts use the loaded raster's size, so a failed load reports 0 by 0.
    std::string text =
        MemberFactsText(member->Width(), member->Height(), MemberModel->File(previewRow_));
    if (!info.empty()) text = info + " \u00B7 " + text;
    lPreviewInfo->setText(Q(text));
    ++previewsShown_;
}

// Blocks until the pool is idle, then runs pending events, so the queued result is delivered and
// shown before this returns.
void TGroupsTab::WaitForPreview() {
    previewPool_->waitForDone();
    QCoreApplication::processEvents();
}

// ------------------------------------------------------------ keep rules and selection

std::vector<TKeepRule> TGroupsTab::ChosenRules() const {
    // The ticked rules in list order, which is the order in which they decide; nothing ticked
    // gives an empty list.
    std::vector<TKeepRule> rules;
    for (int i = 0; i < KeepRulesList->count(); ++i) {
        const QListWidgetItem* item = KeepRulesList->item(i);
        if (item->checkState() == Qt::Checked)
            rules.push_back(static_cast<TKeepRule>(item->data(Qt::UserRole).toInt()));
    }
    return rules;
}

// Moves the current rule by one place; with no current row, or at either end, nothing happens. The
// item is taken out and reinserted, so its tick and UserRole value move with it.
void TGroupsTab::MoveRule(int by) {
    const int row = KeepRulesList->currentRow();
    const int target = row + by;
    if (row < 0 || target < 0 || target >= KeepRulesList->count()) return;
    QListWidgetItem* item = KeepRulesList->takeItem(row);
    KeepRulesList->insertItem(target, item);
    KeepRulesList->setCurrentRow(target);
}

// The preferred folders are the memo's non-blank lines, trimmed, in order. If the review throws,
// the cursor is reset, the error box is shown, and the member view and counts are not refreshed.
void TGroupsTab::SelectByRules() {
    const std::vector<TKeepRule> rules = ChosenRules();
    std::vector<std::string> preferred;
    for (const QString& line : PreferredMemo->toPlainText().split('\n'))
        if (!line.trimmed().isEmpty()) preferred.push_back(line.trimmed().toStdString());
    form_.SetScreenCursor(TCursor::crHourGlass);
    try {
        Review.SelectByRules(TKeepChooser(rules, preferred));
    } catch (const std::exception& e) {
        form_.SetScreenCursor(TCursor::crDefault);
        form_.ShowError(e.what());
        return;
    }
    form_.SetScreenCursor(TCursor::crDefault);
    MemberModel->SelectionChanged();
    ShowSelectionInfo();
    std::string how;
    // Joins the rule captions with ", then ", in the order the rules decide.
    for (TKeepRule rule : rules) how += (how.empty() ? "" : ", then ") + KeepRuleCaption(rule);
    form_.ShowStatus(
        "Each group keeps one picture" +
        (how.empty() ? std::string(" (its reference: no rule is ticked)") : " by " + how) +
        "; the others are selected.");
}

// Empties the selection for the review's groups, then repaints the members and updates the counts
// and buttons.
void TGroupsTab::ClearSelection() {
    Review.Selection().Reset(Review.Groups());
    MemberModel->SelectionChanged();
    ShowSelectionInfo();
}

// ------------------------------------------------------------ file actions

void TGroupsTab::TrashSelected() {
    // Refuses while another command holds the guard. It asks once up front: the trash question
    // when Use trash is ticked, otherwise the for-good question, where Enter answers No. Then it
    // runs as an exclusive command.
    if (form_.Guard.Busy()) {
        form_.ShowStatus(form_.Guard.RefusalMessage("Trash Selected"));
        return;
    }
    const std::vector<std::string> files = Review.SelectedFiles();
    if (files.empty()) return;
    const bool toTrash = form_.UseTrashCB();
    const std::string what = Plural(files.size(), "selected picture", "selected pictures");
    if (toTrash ? !form_.Confirm("Send " + what + " to the trash?")
                : !form_.ConfirmForGood(ForGoodQuestion(what)))
        return;
    form_.RunExclusive("Trash Selected", [this, &files, toTrash] {
        size_t done = 0;
        std::vector<std::string> failures;
        std::optional<bool> forGood;  // asked once when no trash takes a file
        form_.walking_ = true;        // the pair view is shown once, at the end
        form_.SetScreenCursor(TCursor::crHourGlass);
        // All at once: the match table is read and cleaned once, not per file.
        const auto apply = [&](const std::vector<std::string>& names, bool permanent) {
            // One result per name, in order. Done and NoSuchFile both count as gone and drop the
            // cached thumbnail. NoTrash names are gathered for a second pass, with the for-good
            // question asked at the first of them only. Any other status is a failure.
            const std::vector<TActionResult> results = form_.Actions().DeleteAll(names, permanent);
            std::vector<std::string> refused;
            for (size_t i = 0; i < names.size(); ++i) {
                if (results[i].Status == TActionStatus::Done ||
                    results[i].Status == TActionStatus::NoSuchFile) {
                    ++done;
                    Thumbnails->Forget(names[i]);
                } else if (results[i].Status == TActionStatus::NoTrash) {
                    refused.push_back(names[i]);
                    if (!forGood)
                        forGood = form_.ConfirmForGood(
                            results[i].Message + "\n\nDelete the selected pictures for good?");
                } else {
                    failures.push_back(results[i].Message);
                }
            }
            return refused;
        };
        const std::vector<std::string> refused = apply(files, false);
        // The second pass deletes for good only the names the trash refused, and only after a Yes.
        if (!refused.empty() && forGood.value_or(false)) apply(refused, true);
        form_.SetScreenCursor(TCursor::crDefault);
        form_.walking_ = false;
        // trashed is false once any file went for good, and the text then says "deleted" for all.
        // With Use trash on and 5 selected of which 1 failed, the line reads "4 pictures sent to
        // the trash; one Undo (Ctrl+Z) brings all 4 back; 1 kept".
        const bool trashed = toTrash && !forGood.value_or(false);
        form_.ShowStatus(
            Plural(done, "picture", "pictures") + (trashed ? " sent to the trash" : " deleted") +
            (done > 0 && trashed
                 ? "; one Undo (Ctrl+Z) brings " +
                       (done == 1 ? std::string("it") : "all " + std::to_string(done)) + " back"
                 : "") +
            (files.size() > done ? "; " + std::to_string(files.size() - done) + " kept" : ""));
        // Only the first failure is shown in full, followed by a count of the rest.
        if (!failures.empty())
            form_.ShowError(failures.front() +
                            (failures.size() > 1 ? "\n(and " + std::to_string(failures.size() - 1) +
                                                       " more failures)"
                                                 : ""));
        // Updates the views, the pair and the counts after the files are gone.
        form_.AfterFileAction();
    });
}

// Refuses while the guard is busy. base is the folder below which each file's sub-folders are kept
// under the destination. The destination comes from the OnChooseFolder hook when set, otherwise
// from the move dialog; cancelling stops before any command runs.
void TGroupsTab::MoveSelected() {
    if (form_.Guard.Busy()) {
        form_.ShowStatus(form_.Guard.RefusalMessage("Move Selected"));
        return;
    }
    const std::vector<std::string> files = Review.SelectedFiles();
    if (files.empty()) return;
    const std::string base = MoveBaseFolder(files, form_.SearchPath());
    std::optional<std::string> destination;
    if (form_.OnChooseFolder) {
        destination = form_.OnChooseFolder(base);
    } else {
        destination = AskMoveDestination(
            this, "Move " + Plural(files.size(), "picture", "pictures") + " into which folder?",
            base, std::nullopt);
    }
    if (!destination) return;
    form_.RunExclusive("Move Selected", [this, &files, &base, &destination] {
        std::vector<TMoveOrder> moves;
        for (const std::string& file : files) {
            const std::string target = MoveTarget(file, base, *destination);
            std::error_code error;
            // Creates each target's folder first; a creation error is not checked here.
            std::filesystem::create_directories(FolderPart(target), error);
            moves.push_back({file, target});
        }
        form_.walking_ = true;
        // One MoveAll for every file; results[i] belongs to files[i], because moves was built in
        // the order of files.
        const std::vector<TActionResult> results = form_.Actions().MoveAll(moves);
        form_.walking_ = false;
        size_t moved = 0;
        size_t taken = 0;
        std::vector<std::string> failures;
        for (size_t i = 0; i < files.size(); ++i) {
            if (results[i].Status == TActionStatus::Done) {
                ++moved;
                Thumbnails->Forget(files[i]);
            } else if (results[i].Status == TActionStatus::DestinationTaken ||
                       results[i].Status == TActionStatus::SameFile) {
                // A name already taken, or the same file, counts as left in place rather than as a
                // failure.
                ++taken;
            } else {
                failures.push_back(results[i].Message);
            }
        }
        // The Undo hint appears only when more than one picture moved; pictures left in place are
        // counted after it.
        form_.ShowStatus(
            "Moved " + Plural(moved, "picture", "pictures") + " into " + *destination +
            ", keeping their folders below " + base +
            (moved > 1 ? "; one Undo (Ctrl+Z) moves all " + std::to_string(moved) + " back" : "") +
            (taken > 0 ? "; " + std::to_string(taken) +
                             " left where they are (a file of the name is there)"
                       : ""));
        if (!failures.empty()) form_.ShowError(failures.front());
        form_.AfterFileAction();
    });
}

// ------------------------------------------------------------ not a duplicate

void TGroupsTab::MarkPairNotDuplicate() {
    // Needs a shown group.
    if (!MemberModel->Group()) return;
    // Two highlighted pictures, else the current one and the reference.
    std::vector<int> rows = HighlightedMembers();
    // Unless exactly two members are highlighted, the current member is paired with the reference
    // (row 0); when the reference itself is current, no pair results.
    if (rows.size() != 2 && CurrentMember() > 0) rows = {0, CurrentMember()};
    if (rows.size() != 2) {
        form_.ShowStatus(
            "Not a Duplicate: highlight one picture besides the reference, or two pictures "
            "(Ctrl+click).");
        return;
    }
    const std::span<const TGroupMember> members = Review.Groups().Group(*MemberModel->Group());
    // The rows are member positions, so they index the group's members to get the two file names.
    MarkPairs({{std::string(Review.Name(members[static_cast<size_t>(rows[0])].Picture)),
                std::string(Review.Name(members[static_cast<size_t>(rows[1])].Picture))}});
}

// A group of two marks its one pair without asking; three or more ask first, since every pair
// among them is marked.
void TGroupsTab::MarkGroupNotDuplicate() {
    if (!MemberModel->Group()) return;
    const size_t size = static_cast<size_t>(MemberModel->rowCount());
    if (size > 2 && !form_.Confirm("Mark all " + std::to_string(size) +
                                   " pictures of this group as different pictures?"))
        return;
    MarkPairs(Review.PairsOf(*MemberModel->Group()));
}

// Writes the marks through the window's file actions, and a refusal is shown with nothing else
// changed. On success, the review rereads the marks and the list is rebuilt at the same row, since
// the groups may now split.
void TGroupsTab::MarkPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    const int row = GroupList->currentIndex().row();
    const TActionResult result = form_.Actions().MarkNotDuplicate(pairs);
    form_.ShowActionResult(result);
    if (result.Status != TActionStatus::Done) return;
    form_.ShowStatus(result.Message + " (kept in NotDuplicates.Txt; Ctrl+Z takes " +
                     (pairs.size() == 1 ? "it" : "them") + " back)");
    try {
        // A failing reread is shown, but the list is still rebuilt.
        Review.ReloadMarks();
    } catch (const std::exception& e) {
        form_.ShowError(e.what());
    }
    AfterRegroup(row);
}

void TGroupsTab::AfterRegroup(int row) {
    RelistAt(std::max(0, row));  // group numbers changed: the place counts
}

// ------------------------------------------------------------ settings

void TGroupsTab::ReadSettings(const TIniFile& ini) {
    // A missing key reads as an empty string.
    const auto read = [&ini](const char* key) { return ini.ReadString(kGroupsSection, key, ""); };
    // Anything but "Closest" gives Largest first.
    OrderBox->setCurrentIndex(read("Order") == "Closest" ? 1 : 0);
    FolderFilterEdit->setText(Q(read("Folder")));
    const std::string order = read("RuleOrder");
    // With a saved order, its rules come first in that order, followed by any rule it lacks; each
    // is ticked only if KeepRules names it. Without a saved order, the built-in list and ticks
    // stay.
    if (!order.empty()) {
        const std::vector<TKeepRule> listed = KeepRulesOf(order);
        const std::vector<TKeepRule> ticked = KeepRulesOf(read("KeepRules"));
        std::vector<TKeepRule> all = listed;
        for (TKeepRule rule : AllKeepRules())
            if (std::find(all.begin(), all.end(), rule) == all.end()) all.push_back(rule);
        KeepRulesList->clear();
        for (TKeepRule rule : all) {
            auto* item = new QListWidgetItem(Q(KeepRuleCaption(rule)), KeepRulesList);
            item->setData(Qt::UserRole, static_cast<int>(rule));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            const bool on = std::find(ticked.begin(), ticked.end(), rule) != ticked.end();
            item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
    }
    QStringList preferred;
    // Reads PreferredFolder1, PreferredFolder2 and so on up to the first empty one, which
    // WriteSettings writes after the last folder.
    for (int i = 1;; ++i) {
        const std::string folder = read(("PreferredFolder" + std::to_string(i)).c_str());
        if (folder.empty()) break;
        preferred << Q(folder);
    }
    PreferredMemo->setPlainText(preferred.join('\n'));
    // The splitter state is stored as base64 text.
    GroupsSplitter->restoreState(
        QByteArray::fromBase64(QByteArray::fromStdString(read("Splitter"))));
}

// RuleOrder holds every rule as listed, while KeepRules holds only the ticked ones.
void TGroupsTab::WriteSettings(TIniFile& ini) const {
    const auto write = [&ini](const std::string& key, const std::string& value) {
        ini.WriteString(kGroupsSection, key, value);
    };
    write("Order", OrderBox->currentIndex() == 1 ? "Closest" : "Largest");
    write("Folder", FolderFilterEdit->text().toStdString());
    std::vector<TKeepRule> order;
    for (int i = 0; i < KeepRulesList->count(); ++i)
        order.push_back(static_cast<TKeepRule>(KeepRulesList->item(i)->data(Qt::UserRole).toInt()));
    write("RuleOrder", KeepRulesText(order));
    write("KeepRules", KeepRulesText(ChosenRules()));
    // Numbers only the non-blank lines, so blank lines leave no gaps: the lines "a", "", "b" are
    // written as PreferredFolder1 and PreferredFolder2, followed by an empty PreferredFolder3.
    int i = 0;
    for (const QString& line : PreferredMemo->toPlainText().split('\n'))
        if (!line.trimmed().isEmpty())
            write("PreferredFolder" + std::to_string(++i), line.trimmed().toStdString());
    // A shorter list than before ends at an empty key.
    write("PreferredFolder" + std::to_string(i + 1), "");
    write("Splitter", GroupsSplitter->saveState().toBase64().toStdString());
}

// ------------------------------------------------------------ the window's side

void TCorvaneForm::BuildGroupsTab() {
    // The tab is inserted right after the Compute Matches page.
    GroupsTab = new TGroupsTab(*this);
    PageControl1->insertTab(PageControl1->indexOf(CompMatchesTabSheet) + 1, GroupsTab,
                            "Review Groups");
    // Another margin or mode forms other groups.
    connect(MarginEdit, &QLineEdit::textChanged, GroupsTab, [this] { GroupsTab->MarkStale(); });
    // Both connections have the tab as their context object, so they end when the tab is
    // destroyed.
    connect(ColorsCBBox, &QCheckBox::toggled, GroupsTab, [this] { GroupsTab->MarkStale(); });
}

}  // namespace corvane
