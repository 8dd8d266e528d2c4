#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::terminal {

// Hyperlinks a program attached to its output (OSC 8): each cell of a link carries a small
// index into this table (see Cell::link()). Cells written under the same URI and id share
// one index, so a link broken over several lines, or drawn in pieces, stays one link.
// The table is bounded: once every index is taken, indexes no cell uses any more are
// recycled, and until one frees up new links are not recorded (their text shows plain).
class HyperlinkTable {
public:
    static constexpr uint16_t kMaxLinks = 4095; // indexes 1..kMaxLinks; 0 is "no link"
    static constexpr size_t kMaxUriLength = 2048;
    static constexpr size_t kMaxIdLength = 256;

    struct Hyperlink {
        std::string uri;
        std::string id;
    };

    // Marks, in a vector of kMaxLinks + 1 flags, the indexes still in use.
    using LiveMarker = std::function<void(std::vector<bool>&)>;

    // The index for `uri` (not empty) under `id`; 0 when the table is full and nothing can
    // be recycled.
    uint16_t add(std::string_view uri, std::string_view id, const LiveMarker& markLive);
    // The link behind an index; nullptr for 0 or an index not in use.
    const Hyperlink* get(uint16_t index) const;
    size_t size() const { return indexes_.size(); }

private:
    bool recycle(const LiveMarker& markLive);

    // Indexed by link index; entry 0 and recycled entries have an empty URI.
    std::vector<Hyperlink> links_ = std::vector<Hyperlink>(1);
    std::unordered_map<std::string, uint16_t> indexes_; // id, NUL, URI -> index
    std::vector<uint16_t> free_;
    // Adds refused since the last sweep: a table kept full by links still on screen is
    // swept again only after this many, so that hostile output cannot make every link
    // cost a walk over the whole scroll-back.
    int refusedSinceSweep_ = 0;
    bool swept_ = false;
};

} // namespace corvane::terminal
