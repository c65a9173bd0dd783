// The BMP file reader of TBitmap.
//
// Layout read: 14-byte file header ("BM"), the info header (12-byte OS/2
// core form, or 40 bytes and the later 52, 56, 108 and 124-byte forms), the
// bit-field masks (40-byte header, compression 3 only), the colour table and
// then the pixel data directly after it; the file header's data offset is
// not consulted for decoding, only to tell whether the pixels were read from
// where the header says (PixelsComplete). Every size is checked before
// anything is allocated.
#include <algorithm>
#include <cstring>
#include <vector>

#include "picture/Graphics.h"

namespace corvane {

namespace {

// Compression codes of the info header's compression field; CheckFormat admits only these four,
// each with its own bit counts, and turns away any other value.
constexpr uint32_t kCompressionRgb = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitFields = 3;

// Little-endian 16-bit read: the bytes 0x34, 0x12 give 0x1234.
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Little-endian 32-bit read; callers cast to int32_t where the field is signed, so a stored height
// of 0xFFFFFF9C becomes -100, a top-down bitmap of 100 rows.
uint32_t Get32(const uint8_t* p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Every structural failure gets this one message; only an unknown header size, a colour count
// above 256 and an oversized image get a message of their own.
[[noreturn]] void NotValid() {
    throw EInvalidGraphic("Bitmap image is not valid");
}

// Checked before the rest of the header is allocated or read, so a stray size field never sizes a
// buffer.
bool KnownHeaderSize(uint32_t size) {
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Fields as read by ReadInfoHeader and ReadMasks; os2 marks the 12-byte form, which has no
// compression, image size or colour count, so those stay 0.
struct TInfoHeader {
    uint32_t size = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    uint32_t colorsUsed = 0;
    bool os2 = false;
    bool masksInHeader = false;
    uint32_t masks[3] = {0, 0, 0};
};

}  // namespace

// Reads one BMP stream into a fresh TBitmap (the caller swaps it in).
class TBitmapReader {
  public:
    // Holds references only: the stream and the target bitmap must outlive the reader.
    TBitmapReader(TStream& stream, TBitmap& image) : stream_(stream), image_(image) {}

    // The steps must run in this order because each part is read directly after the one before.
    // fromOffset compares the bytes consumed with the file header's data offset: an 8-bit bitmap
    // with a 40-byte header and a full table has consumed 14 + 40 + 256 * 4 = 1078 bytes, so only
    // an offset of 1078 lets the pixels count as complete.
    void Read() {
        const int64_t start = stream_.Position();
        ReadFileHeader();
        ReadInfoHeader();
        if (info_.planes != 1) NotValid();
        ReadMasks();
        ReadColorTable();
        CheckFormat();
        const bool fromOffset = stream_.Position() - start == int64_t{dataOffset_};
        const uint64_t pixelBytes = PixelByteCount();
        if (IsRunLength()) {
            // Run-length data count as complete only when the decoder reached the end marker or
            // passed the top row.
            complete_ = ReadRunLength(pixelBytes) && fromOffset;
        } else {
            // The header's image size may be short of its rows (a common
            // slip of writers): the rows beyond it stay black, and the
            // bitmap is not complete.
            complete_ = ReadUncompressed(pixelBytes) == RowBytes() * AbsHeight() && fromOffset;
        }
    }

    // Every pixel row the header declares was read, from the offset the file
    // header gives.
    bool PixelsComplete() const { return complete_; }

  private:
    // Only the signature and the data offset at byte 10 are used; the file size and reserved
    // fields are skipped.
    void ReadFileHeader() {
        uint8_t header[14];
        stream_.ReadBuffer(header, sizeof header);
        if (Get16(header) != 0x4D42) NotValid();
        dataOffset_ = Get32(header + 10);
    }

    // The buffer starts after the size field, so each offset is the header offset minus 4:
    // compression at p + 12 is header byte 16. The 12-byte form stores width and height as
    // unsigned 16-bit values, so such bitmaps are always bottom-up here.
    void ReadInfoHeader() {
        uint8_t sizeBytes[4];
        stream_.ReadBuffer(sizeBytes, 4);
        info_.size = Get32(sizeBytes);
        if (!KnownHeaderSize(info_.size))
            throw EInvalidGraphic(Format("Unsupported bitmap header size (%u bytes)", info_.size));
        std::vector<uint8_t> rest(info_.size - 4);
        stream_.ReadBuffer(rest.data(), static_cast<int64_t>(rest.size()));
        const uint8_t* p = rest.data();
        if (info_.size == 12) {
            info_.os2 = true;
            info_.width = Get16(p);
            info_.height = Get16(p + 2);
            info_.planes = Get16(p + 4);
            info_.bitCount = Get16(p + 6);
            return;
        }
        info_.width = static_cast<int32_t>(Get32(p));
        info_.height = static_cast<int32_t>(Get32(p + 4));
        info_.planes = Get16(p + 8);
        info_.bitCount = Get16(p + 10);
        info_.compression = Get32(p + 12);
        info_.imageSize = Get32(p + 16);
        info_.colorsUsed = Get32(p + 28);
        // The 52-byte and larger forms carry the red, green and blue masks inside the header, at
        // header bytes 40 to 51.
        if (info_.size >= 52) {
            info_.masksInHeader = true;
            for (int c = 0; c < 3; ++c) info_.masks[c] = Get32(p + 36 + 4 * c);
        }
    }

    // Compression 3 with a bit count other than 16 or 32 yields false here; CheckFormat then
    // rejects it.
    bool HasBitFields() const {
        return info_.compression == kCompressionBitFields &&
               (info_.bitCount == 16 || info_.bitCount == 32);
    }
    bool IsRunLength() const {
        return info_.compression == kCompressionRle8 || info_.compression == kCompressionRle4;
    }

    // Only the 40-byte header keeps its masks after the header; larger forms filled them in
    // ReadInfoHeader, and the 12-byte form has compression 0.
    void ReadMasks() {
        if (info_.size == 40 && HasBitFields()) {
            uint8_t masks[12];
            stream_.ReadBuffer(masks, sizeof masks);
            for (int c = 0; c < 3; ++c) info_.masks[c] = Get32(masks + 4 * c);
        }
    }

    // The count comes from colorsUsed, else 2^bitCount for 1 to 8 bits (4 bits give 16 entries);
    // 16, 24 and 32-bit bitmaps without colorsUsed read no table. The 256 cap bounds the buffer at
    // 1024 bytes. Entries are stored blue, green, red, with the fourth byte dropped and the
    // reserved byte set to 0.
    void ReadColorTable() {
        uint32_t count = info_.colorsUsed;
        if (count == 0 && info_.bitCount <= 8 && info_.bitCount > 0)
            count = uint32_t{1} << std::min<uint16_t>(info_.bitCount, 8);
        if (count > 256) throw EInvalidGraphic(Format("Bitmap color count %u exceeds 256", count));
        const size_t entryBytes = info_.os2 ? 3 : 4;
        std::vector<uint8_t> bytes(count * entryBytes);
        stream_.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        table_.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = bytes.data() + i * entryBytes;
            table_[i] = TRGBQuad{e[0], e[1], e[2], 0};
        }
    }

    // What the platform would refuse to make a bitmap of.
    void CheckFormat() const {
        // Each compression allows only its own bit counts: 8 for run-length 8, 4 for run-length 4,
        // 16 or 32 for bit fields, and any of the six for plain RGB.
        const uint16_t bits = info_.bitCount;
        const bool knownBits =
            bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        bool fits = false;
        switch (info_.compression) {
            case kCompressionRgb:
                fits = knownBits;
                break;
            case kCompressionRle8:
                fits = bits == 8;
                break;
            case kCompressionRle4:
                fits = bits == 4;
                break;
            case kCompressionBitFields:
                fits = bits == 16 || bits == 32;
                break;
            default:
                break;
        }
        // Top-down bitmaps cannot be run-length encoded.
        if (IsRunLength() && info_.height < 0) fits = false;
        // INT32_MIN is excluded because AbsHeight negates the height and that value has no
        // positive counterpart in int32_t.
        if (!fits || info_.width <= 0 || info_.height == 0 || info_.height == INT32_MIN) NotValid();
        // Computed in 64 bits: 100000 x 100000 pixels would overflow a 32-bit product.
        const int64_t pixels = int64_t{info_.width} * AbsHeight();
        if (pixels > kMaxBitmapPixels)
            throw EInvalidGraphic(
                Format("Bitmap of %d x %d pixels exceeds the limit of %lld pixels", info_.width,
                       AbsHeight(), static_cast<long long>(kMaxBitmapPixels)));
    }

    // A negative height marks rows stored top to bottom.
    int32_t AbsHeight() const { return info_.height < 0 ? -info_.height : info_.height; }

    // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits give (72 + 31) / 32 * 4 = 12
    // bytes.
    uint64_t RowBytes() const {
        return (static_cast<uint64_t>(info_.width) * info_.bitCount + 31) / 32 * 4;
    }

    // The header's image size wins when non-zero, else whole rows times height; either way capped
    // at the stream's remaining bytes, so a false size cannot force a large allocation.
    uint64_t PixelByteCount() {
        uint64_t count = info_.imageSize;
        if (count == 0) count = RowBytes() * static_cast<uint64_t>(AbsHeight());
        return std::min<uint64_t>(count, static_cast<uint64_t>(stream_.Remaining()));
    }

    // 16-bit images without bit fields get the 5-5-5 masks; 32-bit images keep masks only with bit
    // fields. SetSize comes after the format fields are set.
    void SetupImage(int32_t bitCount, THandleType handleType) {
        image_.bitCount_ = bitCount;
        if (bitCount == 16) {
            const uint32_t masks555[3] = {0x7C00, 0x03E0, 0x001F};
            std::copy_n(HasBitFields() ? info_.masks : masks555, 3, image_.masks_);
        } else if (bitCount == 32 && HasBitFields()) {
            std::copy_n(info_.masks, 3, image_.masks_);
        }
        image_.colorTable_ = table_;
        image_.handleType_ = handleType;
        image_.SetSize(info_.width, AbsHeight());
    }

    // Pixel bytes straight into the rows; rows the data do not reach stay 0.
    // Returns the number of bytes read.
    uint64_t ReadUncompressed(uint64_t pixelBytes) {
        // A top-down file has the image's row order, so its pixels are read in one call straight
        // into the scan lines.
        SetupImage(info_.bitCount, THandleType::bmDIB);
        const int32_t height = image_.Height();
        const uint64_t rowBytes = static_cast<uint64_t>(image_.RowBytes());
        // Bytes beyond the whole image are never read.
        pixelBytes = std::min<uint64_t>(pixelBytes, rowBytes * height);
        if (info_.height < 0)
            return BytesRead(stream_.Read(image_.ScanLine(0), static_cast<int64_t>(pixelBytes)));
        // Bottom row first: gather several small rows per read.
        constexpr uint64_t kChunk = 1 << 20;
        // Rows of 12 bytes give 87381 rows per 1 MiB read; rows of 1 MiB or more give one row per
        // read, with no staging buffer, so each read goes straight into its row.
        const uint64_t rowsPerChunk = std::max<uint64_t>(1, kChunk / rowBytes);
        std::vector<uint8_t> staging(rowsPerChunk > 1 ? rowsPerChunk * rowBytes : 0);
        uint64_t row = 0;
        uint64_t read = 0;
        while (pixelBytes > 0) {
            const uint64_t want = std::min<uint64_t>(rowsPerChunk * rowBytes, pixelBytes);
            uint8_t* target = staging.empty() ? RowFromBottom(row) : staging.data();
            const uint64_t got = BytesRead(stream_.Read(target, static_cast<int64_t>(want)));
            read += got;
            if (!staging.empty()) {
                // Each staged row is copied to its place from the bottom; the last one may be
                // partial when the read fell short.
                for (uint64_t done = 0; done < got; done += rowBytes)
                    std::memcpy(RowFromBottom(row + done / rowBytes), staging.data() + done,
                                std::min(rowBytes, got - done));
            }
            // A short read ends the loop; the caller compares the total with the rows the header
            // declares.
            if (got < want) return read;
            row += rowsPerChunk;
            pixelBytes -= want;
        }
        return read;
    }

    // A negative count from Read is treated as no bytes.
    static uint64_t BytesRead(int64_t count) {
        return static_cast<uint64_t>(std::max<int64_t>(0, count));
    }

    // Row 0 is the bottom scan line, as bottom-up files store it first.
    uint8_t* RowFromBottom(uint64_t row) {
        return image_.ScanLine(image_.Height() - 1 - static_cast<int32_t>(row));
    }

    // Run-length data decoded into a 32-bit bitmap; pixels the data skip or
    // never reach stay black. True when the data reach their end or the top
    // row.
    bool ReadRunLength(uint64_t pixelBytes) {
        // The buffer is shrunk to what was actually read before decoding.
        std::vector<uint8_t> data(pixelBytes);
        data.resize(BytesRead(stream_.Read(data.data(), static_cast<int64_t>(pixelBytes))));
        SetupImage(32, THandleType::bmDDB);
        image_.colorTable_ = table_;
        // Indices beyond the colour table map to 0, which is black.
        TColor32 colors[256] = {};
        for (size_t i = 0; i < table_.size(); ++i)
            colors[i] = (TColor32{table_[i].rgbRed} << 16) | (TColor32{table_[i].rgbGreen} << 8) |
                        table_[i].rgbBlue;
        TRunLengthTarget target{image_, colors};
        return DecodeRle(data, target, info_.compression == kCompressionRle4);
    }

    // A cursor over the image; Put writes only inside the image but always advances x, so pixels
    // past the right edge are dropped and the data still consumed.
    struct TRunLengthTarget {
        TBitmap& image;
        const TColor32* colors;
        int64_t x = 0;
        int64_t y = 0;  // counted from the bottom row
        bool Inside() const { return y < image.Height(); }
        void Put(uint8_t index) {
            if (x < image.Width() && y < image.Height()) {
                TColor32 c = colors[index];
                std::memcpy(image.ScanLine(image.Height() - 1 - static_cast<int32_t>(y)) + 4 * x,
                            &c, 4);
            }
            ++x;
        }
    };

    // Reads pairs (count, value). A non-zero count is a run of that many pixels; with nibbles they
    // alternate high then low, so count 3, value 0x12 gives 1, 2, 1. A zero count is an escape: 0
    // ends the line, 1 ends the bitmap, 2 is a delta of two bytes, anything else an absolute run
    // of that many pixels.
    static bool DecodeRle(const std::vector<uint8_t>& data, TRunLengthTarget& t, bool nibbles) {
        size_t i = 0;
        const size_t n = data.size();
        while (i + 1 < n && t.Inside()) {
            const uint8_t count = data[i], value = data[i + 1];
            i += 2;
            if (count > 0) {
                // The cursor is already past the right edge: only x moves.
                if (t.x >= t.image.Width()) {
                    t.x += count;
                    continue;
                }
                for (int k = 0; k < count; ++k)
                    t.Put(nibbles ? ((k & 1) ? (value & 0xF) : (value >> 4)) : value);
                continue;
            }
            if (value == 0) {
                t.x = 0;
                ++t.y;
            } else if (value == 1) {
                return true;
            } else if (value == 2) {
                // A delta whose two bytes are cut off ends the decode as incomplete.
                if (i + 1 >= n) return false;
                t.x += data[i];
                t.y += data[i + 1];
                i += 2;
            } else {
                // Absolute runs are padded to an even byte count: 5 pixels at 4 bits take 3 bytes,
                // so i advances by 4.
                const size_t bytes = nibbles ? (value + 1u) / 2 : value;
                for (int k = 0; k < value; ++k) {
                    const size_t at = i + (nibbles ? k / 2 : k);
                    if (at >= n) return false;
                    t.Put(nibbles ? ((k & 1) ? (data[at] & 0xF) : (data[at] >> 4)) : data[at]);
                }
                i += bytes + (bytes & 1);
            }
        }
        // The loop ends when the data run out or the top row is passed; only the latter counts as
        // complete.
        return !t.Inside();
    }

    TStream& stream_;
    TBitmap& image_;
    TInfoHeader info_;
    std::vector<TRGBQuad> table_;
    uint32_t dataOffset_ = 0;
    bool complete_ = false;
};

// The stream is read into a fresh bitmap and swapped in only after Read returns, so an exception
// leaves this bitmap as it was; an empty stream yields an empty, incomplete image.
void TBitmap::LoadFromStream(TStream& stream) {
    TBitmap image;
    bool complete = false;
    if (stream.Remaining() > 0) {
        TBitmapReader reader(stream, image);
        reader.Read();
        complete = reader.PixelsComplete();
    }
    SwapImage(image);
    pixelsComplete_ = complete;
    // A bitmap with a colour table has its palette flagged as modified.
    if (!colorTable_.empty()) SetPaletteModified(true);
    Changed();
}

}  // namespace corvane
