#pragma once

#include <compare>
#include <cstdint>
#include <vector>

namespace corvane::terminal {

// A colour as the screen stores it: default, one of the 256 indexed colours, or 24-bit RGB.
// Packed into 32 bits so that a cell stays small: the colour takes the low 26 bits (kind in
// bits 24-25); the top 6 bits are a tag the colour itself ignores, which a Cell uses to
// carry half of its hyperlink index.
class CellColor {
public:
    enum class Kind : uint8_t { Default = 0, Indexed = 1, Rgb = 2 };

    constexpr CellColor() = default;
    static constexpr CellColor indexed(uint8_t index) { return CellColor(kIndexedTag | index); }
    static constexpr CellColor rgb(uint8_t r, uint8_t g, uint8_t b) {
        return CellColor(kRgbTag | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b);
    }
    static constexpr CellColor fromBits(uint32_t bits) { return CellColor(bits); }

    static constexpr int kTagShift = 26;
    static constexpr uint32_t kColorMask = (1u << kTagShift) - 1;
    static constexpr uint32_t kMaxTag = 0x3F;

    constexpr Kind kind() const { return Kind((bits_ >> 24) & 3); }
    constexpr bool isDefault() const { return (bits_ & kColorMask) == 0; }
    constexpr uint8_t index() const { return uint8_t(bits_); }
    constexpr uint8_t red() const { return uint8_t(bits_ >> 16); }
    constexpr uint8_t green() const { return uint8_t(bits_ >> 8); }
    constexpr uint8_t blue() const { return uint8_t(bits_); }
    // All 32 bits, tag included.
    constexpr uint32_t bits() const { return bits_; }
    constexpr uint8_t tag() const { return uint8_t(bits_ >> kTagShift); }
    constexpr CellColor withTag(uint8_t tag) const {
        return CellColor((bits_ & kColorMask) | (uint32_t(tag & kMaxTag) << kTagShift));
    }
    constexpr CellColor withoutTag() const { return CellColor(bits_ & kColorMask); }

    constexpr bool operator==(const CellColor&) const = default;

private:
    static constexpr uint32_t kIndexedTag = 1u << 24;
    static constexpr uint32_t kRgbTag = 2u << 24;
    constexpr explicit CellColor(uint32_t bits) : bits_(bits) {}
    uint32_t bits_ = 0;
};

// Text attributes (SGR). Each is one bit of the top byte of Cell::glyph.
enum CellAttribute : uint8_t {
    kBold = 1 << 0,
    kDim = 1 << 1,
    kItalic = 1 << 2,
    kUnderline = 1 << 3,
    kBlink = 1 << 4,
    kInverse = 1 << 5,
    kInvisible = 1 << 6,
    kStrikethrough = 1 << 7,
};

// One character cell: 12 bytes. The hyperlink the cell belongs to (an index into the
// screen's HyperlinkTable, 0 for none) is split over the tags of the two colours: its high
// 6 bits in fg's, its low 6 bits in bg's. `glyph` packs, from the low bits up:
//  - 21 bits: the code point, or (at kClusterBase and above) the id of a grapheme cluster
//    kept in the terminal's cluster table (a base character with combining marks);
//  - 3 layout flags: first half of a wide character, second half of one, and padding left
//    at the end of a line when a wide character did not fit and wrapped to the next line;
//  - 8 attribute bits (CellAttribute).
struct Cell {
    static constexpr uint32_t kCodeMask = 0x1FFFFF;
    static constexpr uint32_t kClusterBase = 0x110000;
    static constexpr uint32_t kWideFlag = 1u << 21;
    static constexpr uint32_t kWideTailFlag = 1u << 22;
    static constexpr uint32_t kWrapPadFlag = 1u << 23;
    static constexpr int kAttributeShift = 24;
    static constexpr int kLinkBits = 12;
    static constexpr uint16_t kMaxLink = (1u << kLinkBits) - 1;

    uint32_t glyph = ' ';
    CellColor fg;
    CellColor bg;

    static constexpr Cell blank(CellColor background = {}) { return Cell{' ', {}, background.withoutTag()}; }
    // A cell of `glyph` in these colours, belonging to hyperlink `link` (0: none).
    static constexpr Cell make(uint32_t glyph, CellColor fg, CellColor bg, uint16_t link) {
        return Cell{glyph, fg.withTag(uint8_t(link >> 6)), bg.withTag(uint8_t(link & 0x3F))};
    }

    constexpr uint32_t code() const { return glyph & kCodeMask; }
    constexpr bool isCluster() const { return code() >= kClusterBase; }
    constexpr bool isWide() const { return glyph & kWideFlag; }
    constexpr bool isWideTail() const { return glyph & kWideTailFlag; }
    constexpr bool isWrapPad() const { return glyph & kWrapPadFlag; }
    constexpr uint8_t attributes() const { return uint8_t(glyph >> kAttributeShift); }
    constexpr bool has(CellAttribute attribute) const { return attributes() & attribute; }
    constexpr uint16_t link() const { return uint16_t(fg.tag() << 6 | bg.tag()); }
    // A cell that shows nothing and carries no colour nor link: what erasing with the
    // default pen leaves.
    constexpr bool isDefaultBlank() const { return glyph == ' ' && fg.bits() == 0 && bg.bits() == 0; }

    constexpr bool operator==(const Cell&) const = default;
};
static_assert(sizeof(Cell) == 12);

// One row of cells. `wrapped` marks a row whose text continues on the next row because it
// reached the right margin (a soft wrap), as opposed to a row ended by a line feed.
struct Line {
    std::vector<Cell> cells;
    bool wrapped = false;
};

// A cell position in the whole buffer: line 0 is the oldest scroll-back line, the screen's
// top row is line `scrollbackSize()`.
struct CellPosition {
    int line = 0;
    int column = 0;
    constexpr auto operator<=>(const CellPosition&) const = default;
};

// A selection: cells from `start` up to, not including, `end`, in reading order. `end` may
// stand before `start` (a selection dragged backwards).
struct SelectionRange {
    CellPosition start;
    CellPosition end;
    constexpr bool isCollapsed() const { return start == end; }
    constexpr SelectionRange normalized() const { return start <= end ? *this : SelectionRange{end, start}; }
    constexpr bool operator==(const SelectionRange&) const = default;
};

} // namespace corvane::terminal
