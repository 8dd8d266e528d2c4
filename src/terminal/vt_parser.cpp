#include "terminal/vt_parser.h"

namespace corvane::terminal {

namespace {
constexpr char32_t kEsc = 0x1B;
constexpr char32_t kCan = 0x18;
constexpr char32_t kSub = 0x1A;
constexpr char32_t kBel = 0x07;
constexpr char32_t kDel = 0x7F;
constexpr char32_t kC1Dcs = 0x90;
constexpr char32_t kC1Sos = 0x98;
constexpr char32_t kC1Csi = 0x9B;
constexpr char32_t kC1St = 0x9C;
constexpr char32_t kC1Osc = 0x9D;
constexpr char32_t kC1Pm = 0x9E;
constexpr char32_t kC1Apc = 0x9F;

bool isC0(char32_t c) {
    return c < 0x20;
}
bool isPrintableAscii(uint8_t b) {
    return b >= 0x20 && b < 0x7F;
}

// Decodes one well-formed UTF-8 character (ASCII included) from four readable bytes at
// `p` into `cp`; returns its length, or 0 when it is ill-formed. Mixed text switches
// between lengths at random, so the length comes from a table and the bits from one
// formula: with few branches, few are mispredicted.
size_t decodeFromFourBytes(const uint8_t* p, char32_t& cp) {
    // Per value of the lead byte's top five bits: the length (0: not a lead byte).
    static constexpr uint8_t kLength[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                            0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 3, 3, 4, 0};
    static constexpr uint8_t kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static constexpr uint8_t kShift[5] = {0, 18, 12, 6, 0};
    static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    // The top two bits of the bytes after the lead must read 10 (as a 32-bit word).
    static constexpr uint32_t kContinuationMask[5] = {0, 0, 0xC00000, 0xC0C000, 0xC0C0C0};
    static constexpr uint32_t kContinuation[5] = {0, 0, 0x800000, 0x808000, 0x808080};
    const size_t length = kLength[p[0] >> 3];
    const uint32_t word = uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if (length == 0 || (word & kContinuationMask[length]) != kContinuation[length])
        return 0;
    cp = (char32_t(p[0] & kLeadMask[length]) << 18 | char32_t(p[1] & 0x3F) << 12 |
          char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F)) >>
         kShift[length];
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0; // overlong, beyond Unicode, or a surrogate
    return length;
}

// Decodes one well-formed multi-byte UTF-8 character lying wholly in [p, p + size) into
// `cp`; returns its length, or 0 when it is cut short or ill-formed.
size_t decodeMultiByte(const uint8_t* p, size_t size, char32_t& cp) {
    const uint8_t lead = p[0];
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (size < 2 || (p[1] & 0xC0) != 0x80)
            return 0;
        cp = char32_t(lead & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (size < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
            return 0;
        cp = char32_t(lead & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
            return 0; // overlong or surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (size < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
            return 0;
        cp = char32_t(lead & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
             (p[3] & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF)
            return 0;
        return 4;
    }
    return 0;
}
} // namespace

void VtParser::reset() {
    state_ = State::Ground;
    decoder_.reset();
    clearSequence();
    string_.clear();
}

void VtParser::clearSequence() {
    sequence_.count = 0;
    sequence_.privateMarker = 0;
    sequence_.intermediateCount = 0;
    sequence_.final = 0;
    parameterOverflow_ = false;
    intermediateOverflow_ = false;
}

void VtParser::feed(std::string_view bytes) {
    const char* data = bytes.data();
    const size_t size = bytes.size();
    size_t i = 0;
    while (i < size) {
        const uint8_t byte = uint8_t(data[i]);
        if (!decoder_.isPending() && byte < 0x80) {
            if (byte == 0x1B && state_ == State::Ground) {
                if (const size_t used = parseCompleteCsi(data + i, size - i)) {
                    i += used;
                    continue;
                }
            }
            if (state_ == State::Ground && isPrintableAscii(byte)) {
                // Fast path: hand over the whole run of printable ASCII at once.
                size_t end = i + 1;
                while (end < size && isPrintableAscii(uint8_t(data[end])))
                    ++end;
                handler_.printAscii(data + i, end - i);
                i = end;
                continue;
            }
            if (state_ == State::CsiParam && byte >= '0' && byte <= '9') {
                paramDigit(byte);
                ++i;
                continue;
            }
            process(byte);
            ++i;
            continue;
        }
        if (state_ == State::Ground && !decoder_.isPending()) {
            if (const size_t used = printTextRun(data + i, size - i)) {
                i += used;
                continue;
            }
        }
        bool reprocess = false;
        char32_t decoded = decoder_.feed(byte, reprocess);
        if (!reprocess)
            ++i;
        if (decoded != Utf8Decoder::kNeedMore)
            process(decoded);
    }
}

// Fast path for text that is not plain ASCII: decodes the run of complete, well-formed
// printable characters (ASCII among them) at the start of the chunk and hands it over in
// blocks. Returns the bytes used, or 0 to let the streaming decoder take the first
// character (split across chunks or ill-formed). A C1 control ends the run; first in
// it, it is processed on its own.
size_t VtParser::printTextRun(const char* data, size_t size) {
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    size_t i = 0;
    size_t count = 0;
    while (i < size) {
        const uint8_t lead = p[i];
        char32_t cp;
        size_t length;
        if (size - i >= 4) {
            length = decodeFromFourBytes(p + i, cp);
            if (length == 0 || cp < 0x20 || cp == 0x7F)
                break;
            if (cp >= 0x80 && cp < 0xA0) {
                if (i == 0) {
                    process(cp);
                    return length;
                }
                break;
            }
        } else if (lead < 0x80) {
            if (!isPrintableAscii(lead))
                break;
            cp = lead;
            length = 1;
        } else {
            length = decodeMultiByte(p + i, size - i, cp);
            if (length == 0)
                break;
            if (cp < 0xA0) {
                if (i == 0) {
                    process(cp);
                    return length;
                }
                break;
            }
        }
        run_[count++] = cp;
        i += length;
        if (count == kRunLength) {
            handler_.print(run_, count);
            count = 0;
        }
    }
    if (count > 0)
        handler_.print(run_, count);
    return i;
}

// Fast path for a whole CSI sequence of parameters and a final byte in the chunk, the
// common case by far. Returns the bytes used, or 0 when the sequence is split across
// chunks or has anything unusual (intermediates, controls), which the state machine
// then handles byte by byte from the ESC on.
size_t VtParser::parseCompleteCsi(const char* data, size_t size) {
    if (size < 3 || data[1] != '[')
        return 0;
    ControlSequence& s = sequence_;
    s.count = 0;
    s.privateMarker = 0;
    s.intermediateCount = 0;
    size_t j = 2;
    if (data[j] >= 0x3C && data[j] <= 0x3F)
        s.privateMarker = data[j++];
    int32_t value = -1;
    bool subParameter = false;
    bool any = false;
    auto push = [&]() -> bool {
        if (s.count == ControlSequence::kMaxParameters)
            return false;
        s.values[s.count] = value;
        s.isSubParameter[s.count] = subParameter;
        ++s.count;
        return true;
    };
    for (; j < size; ++j) {
        const char c = data[j];
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > ControlSequence::kMaxValue)
                value = ControlSequence::kMaxValue;
            any = true;
        } else if (c == ';' || c == ':') {
            if (!push())
                return 0;
            value = -1;
            subParameter = c == ':';
            any = true;
        } else if (c >= 0x40 && c <= 0x7E) {
            if (any && !push())
                return 0;
            s.final = c;
            handler_.csiDispatch(s);
            clearSequence();
            return j + 1;
        } else {
            return 0;
        }
    }
    return 0;
}

void VtParser::endString() {
    if (state_ == State::OscString)
        handler_.oscDispatch(string_);
    else if (state_ == State::DcsPassthrough)
        handler_.dcsDispatch(sequence_, string_);
    string_.clear();
}

// Transitions that apply in every state. Returns true when the code point was consumed.
bool VtParser::processAnywhere(char32_t c) {
    if (c == kCan || c == kSub) {
        string_.clear(); // cancels a string without dispatching it
        handler_.execute(uint8_t(c));
        state_ = State::Ground;
        return true;
    }
    if (c == kEsc) {
        endString();
        clearSequence();
        state_ = State::Escape;
        return true;
    }
    if (c >= 0x80 && c <= 0x9F) {
        if (c == kC1St)
            endString();
        string_.clear();
        clearSequence();
        switch (c) {
        case kC1Dcs:
            state_ = State::DcsEntry;
            break;
        case kC1Csi:
            state_ = State::CsiEntry;
            break;
        case kC1Osc:
            state_ = State::OscString;
            break;
        case kC1Sos:
        case kC1Pm:
        case kC1Apc:
            state_ = State::IgnoredString;
            break;
        case kC1St:
            state_ = State::Ground;
            break;
        default:
            state_ = State::Ground;
            handler_.execute(uint8_t(c));
            break;
        }
        return true;
    }
    return false;
}

void VtParser::collectIntermediate(char32_t c) {
    if (sequence_.intermediateCount < 2)
        sequence_.intermediates[sequence_.intermediateCount++] = char(c);
    else
        intermediateOverflow_ = true;
}

void VtParser::addParameter(bool subParameter) {
    sequence_.values[sequence_.count] = -1;
    sequence_.isSubParameter[sequence_.count] = subParameter;
    ++sequence_.count;
}

void VtParser::paramDigit(char32_t c) {
    if (parameterOverflow_)
        return;
    if (sequence_.count == 0)
        addParameter(false);
    int32_t& value = sequence_.values[sequence_.count - 1];
    value = (value < 0 ? 0 : value) * 10 + int32_t(c - '0');
    if (value > ControlSequence::kMaxValue)
        value = ControlSequence::kMaxValue;
}

// ';' or ':' ends the current parameter and starts the next, empty (-1) until a digit comes.
void VtParser::paramSeparator(bool subParameter) {
    if (parameterOverflow_)
        return;
    if (sequence_.count == 0)
        addParameter(false);
    if (sequence_.count == ControlSequence::kMaxParameters) {
        parameterOverflow_ = true; // further parameters are dropped
        return;
    }
    addParameter(subParameter);
}

void VtParser::appendString(char32_t c) {
    if (string_.size() < kMaxStringLength)
        appendUtf8(string_, c);
}

void VtParser::process(char32_t c) {
    if (processAnywhere(c))
        return;

    switch (state_) {
    case State::Ground:
        if (isC0(c))
            handler_.execute(uint8_t(c));
        else if (c == kDel)
            return;
        else if (c < 0x80) {
            const char ascii = char(c);
            handler_.printAscii(&ascii, 1);
        } else
            handler_.print(&c, 1);
        return;

    case State::Escape:
        if (isC0(c)) {
            handler_.execute(uint8_t(c));
        } else if (c >= 0x20 && c <= 0x2F) {
            collectIntermediate(c);
            state_ = State::EscapeIntermediate;
        } else if (c == '[') {
            clearSequence();
            state_ = State::CsiEntry;
        } else if (c == ']') {
            string_.clear();
            state_ = State::OscString;
        } else if (c == 'P') {
            clearSequence();
            state_ = State::DcsEntry;
        } else if (c == 'X' || c == '^' || c == '_') {
            state_ = State::IgnoredString;
        } else if (c >= 0x30 && c <= 0x7E) {
            handler_.escDispatch({}, char(c));
            state_ = State::Ground;
        } else if (c != kDel) {
            state_ = State::Ground;
        }
        return;

    case State::EscapeIntermediate:
        if (isC0(c)) {
            handler_.execute(uint8_t(c));
        } else if (c >= 0x20 && c <= 0x2F) {
            collectIntermediate(c);
        } else if (c >= 0x30 && c <= 0x7E) {
            if (!intermediateOverflow_)
                handler_.escDispatch(
                    std::string_view(sequence_.intermediates, size_t(sequence_.intermediateCount)), char(c));
            state_ = State::Ground;
        } else if (c != kDel) {
            state_ = State::Ground;
        }
        return;

    case State::CsiEntry:
    case State::CsiParam:
        if (isC0(c)) {
            handler_.execute(uint8_t(c));
        } else if (c >= '0' && c <= '9') {
            paramDigit(c);
            state_ = State::CsiParam;
        } else if (c == ';' || c == ':') {
            paramSeparator(c == ':');
            state_ = State::CsiParam;
        } else if (c >= 0x3C && c <= 0x3F) {
            if (state_ == State::CsiEntry)
                sequence_.privateMarker = char(c);
            else
                state_ = State::CsiIgnore;
        } else if (c >= 0x20 && c <= 0x2F) {
            collectIntermediate(c);
            state_ = State::CsiIntermediate;
        } else if (c >= 0x40 && c <= 0x7E) {
            sequence_.final = char(c);
            handler_.csiDispatch(sequence_);
            state_ = State::Ground;
        } else if (c != kDel) {
            state_ = State::CsiIgnore;
        }
        return;

    case State::CsiIntermediate:
        if (isC0(c)) {
            handler_.execute(uint8_t(c));
        } else if (c >= 0x20 && c <= 0x2F) {
            collectIntermediate(c);
        } else if (c >= 0x40 && c <= 0x7E) {
            sequence_.final = char(c);
            if (!intermediateOverflow_)
                handler_.csiDispatch(sequence_);
            state_ = State::Ground;
        } else if (c != kDel) {
            state_ = State::CsiIgnore;
        }
        return;

    case State::CsiIgnore:
        if (isC0(c))
            handler_.execute(uint8_t(c));
        else if (c >= 0x40 && c <= 0x7E)
            state_ = State::Ground;
        return;

    case State::DcsEntry:
    case State::DcsParam:
    case State::DcsIntermediate:
        if (isC0(c) || c == kDel) {
            return; // controls inside a DCS header are ignored
        } else if (c >= '0' && c <= '9' && state_ != State::DcsIntermediate) {
            paramDigit(c);
            state_ = State::DcsParam;
        } else if ((c == ';' || c == ':') && state_ != State::DcsIntermediate) {
            paramSeparator(c == ':');
            state_ = State::DcsParam;
        } else if (c >= 0x3C && c <= 0x3F && state_ == State::DcsEntry) {
            sequence_.privateMarker = char(c);
        } else if (c >= 0x20 && c <= 0x2F) {
            collectIntermediate(c);
            state_ = State::DcsIntermediate;
        } else if (c >= 0x40 && c <= 0x7E) {
            sequence_.final = char(c);
            string_.clear();
            state_ = intermediateOverflow_ ? State::DcsIgnore : State::DcsPassthrough;
        } else {
            state_ = State::DcsIgnore;
        }
        return;

    case State::DcsPassthrough:
        if (c != kDel)
            appendString(c);
        return;

    case State::DcsIgnore:
    case State::IgnoredString:
        return;

    case State::OscString:
        if (c == kBel) {
            handler_.oscDispatch(string_);
            string_.clear();
            state_ = State::Ground;
        } else if (!isC0(c)) {
            appendString(c);
        }
        return;
    }
}

} // namespace corvane::terminal
