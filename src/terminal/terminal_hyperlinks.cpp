/*
 * Interns OSC 8 hyperlinks as small indexes. add looks up the id-and-URI pair, then reuses a freed
 * slot or grows the table. When every index is taken, add asks the caller's marker which indexes
 * cells still use and frees the rest. get resolves an index back to its link.
 */
#include "terminal/terminal_hyperlinks.h"

namespace corvane::terminal {

namespace {

constexpr int kRefusalsBetweenSweeps = 1024;

std::string keyOf(std::string_view uri, std::string_view id) {
    std::string key;
    key.reserve(id.size() + 1 + uri.size());
    key.append(id);
    key.push_back('\0');
    key.append(uri);
    return key;
}

} // namespace

uint16_t HyperlinkTable::add(std::string_view uri, std::string_view id, const LiveMarker& markLive) {
    std::string key = keyOf(uri, id);
    if (auto found = indexes_.find(key); found != indexes_.end())
        return found->second;
    if (uri.empty())
        return 0;
    // The table counts as full when links_ holds entry 0 plus all kMaxLinks indexes and none is
    // free; only then is a sweep tried.
    if (links_.size() > kMaxLinks && free_.empty() && !recycle(markLive))
        return 0;
    uint16_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = uint16_t(links_.size());
        links_.emplace_back();
    }
    links_[index] = Hyperlink{std::string(uri), std::string(id)};
    indexes_.emplace(std::move(key), index);
    return index;
}

bool HyperlinkTable::recycle(const LiveMarker& markLive) {
    // After the first sweep, refusals are counted, and only every 1024th one sweeps again; the
    // others make add return 0 at once.
    if (swept_ && ++refusedSinceSweep_ < kRefusalsBetweenSweeps)
        return false;
    swept_ = true;
    refusedSinceSweep_ = 0;
    std::vector<bool> live(kMaxLinks + 1);
    if (markLive)
        markLive(live);
    for (uint16_t index = 1; index < links_.size(); ++index) {
        if (links_[index].uri.empty() || live[index])
            continue;
        indexes_.erase(keyOf(links_[index].uri, links_[index].id));
        // The emptied URI is what marks the entry as unused for get and for later sweeps.
        links_[index] = Hyperlink{};
        free_.push_back(index);
    }
    return !free_.empty();
}

const HyperlinkTable::Hyperlink* HyperlinkTable::get(uint16_t index) const {
    if (index >= links_.size() || links_[index].uri.empty())
        return nullptr;
    return &links_[index];
}

} // namespace corvane::terminal
