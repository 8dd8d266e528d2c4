/*
 * Derives key bytes from a passphrase and salt for encrypted OpenSSH private keys. bcryptPbkdf
 * hashes the passphrase with SHA-512 once. For each output block it hashes the salt plus a block
 * counter and runs bcryptHash over both digests, repeating `rounds` times and XOR-ing the results.
 * bcryptHash builds a Blowfish state from pi digits computed at first use, runs the salted key
 * schedule, and enciphers a fixed 32-byte text. Output blocks are interleaved into the key, not
 * concatenated.
 */
#include "ssh/bcrypt_pbkdf.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace corvane {

namespace {

// 1042 words in all: the 18 of P first, then the four S-boxes in order, all taken from the pi
// digits.
constexpr int kStateWords = 18 + 4 * 256; // Blowfish's P-array and its four S-boxes

// The first `count` 32-bit words of the fraction of pi, which Blowfish starts from.
// Computed once with Machin's formula, pi = 16 atan(1/5) - 4 atan(1/239), in fixed point
// (word 0 the integer part) with a few guard words against rounding.
std::vector<quint32> piFractionWords(int count) {
    // Five guard words absorb the truncation of each division; word 0 holds the integer part, and
    // higher indices are less significant.
    const int size = count + 5;
    using Number = std::vector<quint32>;
    // Long division from the most significant word down, carrying each remainder into the next
    // word; the result is truncated.
    auto divide = [size](Number& a, quint32 divisor) {
        quint64 remainder = 0;
        for (int i = 0; i < size; ++i) {
            const quint64 current = (remainder << 32) | a[size_t(i)];
            a[size_t(i)] = quint32(current / divisor);
            remainder = current % divisor;
        }
    };
    auto add = [size](Number& a, const Number& b) {
        quint64 carry = 0;
        for (int i = size - 1; i >= 0; --i) {
            const quint64 sum = quint64(a[size_t(i)]) + b[size_t(i)] + carry;
            a[size_t(i)] = quint32(sum);
            carry = sum >> 32;
        }
    };
    // Borrow runs from the last index (least significant) upward, and a negative word is brought
    // back into range by adding 2^32.
    auto subtract = [size](Number& a, const Number& b) {
        qint64 borrow = 0;
        for (int i = size - 1; i >= 0; --i) {
            qint64 difference = qint64(a[size_t(i)]) - qint64(b[size_t(i)]) - borrow;
            borrow = difference < 0 ? 1 : 0;
            if (difference < 0)
                difference += qint64(1) << 32;
            a[size_t(i)] = quint32(difference);
        }
    };
    auto multiply = [size](Number& a, quint32 factor) {
        quint64 carry = 0;
        for (int i = size - 1; i >= 0; --i) {
            const quint64 product = quint64(a[size_t(i)]) * factor + carry;
            a[size_t(i)] = quint32(product);
            carry = product >> 32;
        }
    };
    // Sums arctan(1/x) = 1/x - 1/(3x^3) + 1/(5x^5) - ...: `term` holds 1/x^(2k+1), each step
    // divides it by x^2, and term/(2k+1) is subtracted for odd k and added for even k.
    auto arctanOfInverse = [&](quint32 x) {
        Number term(size_t(size), 0);
        term[0] = 1;
        divide(term, x);
        Number sum = term;
        const quint32 xSquared = x * x;
        for (quint32 k = 1;; ++k) {
            divide(term, xSquared);
            // The series stops once 1/x^(2k+1) truncates to zero in every word; later terms could
            // only be smaller.
            if (std::all_of(term.begin(), term.end(), [](quint32 w) { return w == 0; }))
                break;
            Number part = term;
            divide(part, 2 * k + 1);
            if (k % 2 == 1)
                subtract(sum, part);
            else
                add(sum, part);
        }
        return sum;
    };
    Number pi = arctanOfInverse(5);
    multiply(pi, 16);
    Number second = arctanOfInverse(239);
    multiply(second, 4);
    subtract(pi, second);
    // Drops word 0 (the integer 3) and the guard words, leaving `count` fraction words.
    return Number(pi.begin() + 1, pi.begin() + 1 + count);
}

struct Blowfish {
    std::array<quint32, 18> p;
    std::array<std::array<quint32, 256>, 4> s;

    Blowfish() {
        static const std::vector<quint32> initial = piFractionWords(kStateWords);
        std::copy_n(initial.begin(), 18, p.begin());
        for (int box = 0; box < 4; ++box)
            std::copy_n(initial.begin() + 18 + box * 256, 256, s[size_t(box)].begin());
    }

    quint32 f(quint32 x) const {
        return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
    }

    // Eight passes of two Feistel rounds use p[1]..p[16]; p[0] whitens the left input, p[17] the
    // output, and the final assignments cross the halves over.
    void encipher(quint32& left, quint32& right) const {
        quint32 l = left ^ p[0];
        quint32 r = right;
        for (size_t i = 1; i <= 16; i += 2) {
            r ^= f(l) ^ p[i];
            l ^= f(r) ^ p[i + 1];
        }
        left = r ^ p[17];
        right = l;
    }

    // The next big-endian word of `data`, read cyclically.
    static quint32 streamWord(const QByteArray& data, int& at) {
        quint32 word = 0;
        for (int i = 0; i < 4; ++i) {
            // Wraps to the start of `data`: the 64-byte digest fed to expand covers the 18 P words
            // with 72 bytes, so the last two words reuse bytes 0 to 7.
            word = (word << 8) | uchar(data[at]);
            at = (at + 1) % int(data.size());
        }
        return word;
    }

    // The expensive key schedule; `data` empty is the form without a salt.
    void expand(const QByteArray& data, const QByteArray& key) {
        int at = 0;
        for (quint32& word : p)
            word ^= streamWord(key, at);
        at = 0;
        quint32 left = 0, right = 0;
        // Each call enciphers the running block, first folding in the next 8 data bytes when there
        // is data, and stores it in the next two table words. So every P and S entry depends on
        // all earlier ones (9 + 512 = 521 encryptions).
        auto next = [&](quint32& first, quint32& second) {
            if (!data.isEmpty()) {
                left ^= streamWord(data, at);
                right ^= streamWord(data, at);
            }
            encipher(left, right);
            first = left;
            second = right;
        };
        for (size_t i = 0; i < p.size(); i += 2)
            next(p[i], p[i + 1]);
        for (auto& box : s) {
            for (size_t i = 0; i < box.size(); i += 2)
                next(box[i], box[i + 1]);
        }
    }
};

QByteArray sha512(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha512);
}

QByteArray bcryptHash(const QByteArray& sha2pass, const QByteArray& sha2salt) {
    Blowfish state;
    // One salted expansion, then 64 pairs of unsalted ones alternating the salt and passphrase
    // digests; these counts and this order fix every derived key.
    state.expand(sha2salt, sha2pass);
    for (int i = 0; i < 64; ++i) {
        state.expand({}, sha2salt);
        state.expand({}, sha2pass);
    }
    static const QByteArray magic("OxychromaticBlowfishSwatDynamite");
    // The 32-byte constant becomes eight big-endian words, enciphered as four 64-bit blocks 64
    // times over.
    std::array<quint32, 8> words{};
    int at = 0;
    for (quint32& word : words)
        word = Blowfish::streamWord(magic, at);
    for (int i = 0; i < 64; ++i) {
        for (size_t block = 0; block < words.size(); block += 2)
            state.encipher(words[block], words[block + 1]);
    }
    QByteArray out(32, '\0');
    for (size_t i = 0; i < words.size(); ++i) { // each word little-endian
        for (int byte = 0; byte < 4; ++byte)
            out[qsizetype(4 * i) + byte] = char((words[i] >> (8 * byte)) & 0xff);
    }
    return out;
}

} // namespace

QByteArray bcryptPbkdf(const QByteArray& password, const QByteArray& salt, unsigned rounds, int keyLength) {
    constexpr int kHashSize = 32;
    QByteArray key(keyLength, '\0');
    // Output bytes are spread across blocks: for keyLength 48, stride = 2 and amount = 24, so
    // block 1 fills key bytes 0, 2, ..., 46 and block 2 fills 1, 3, ..., 47.
    const int stride = (keyLength + kHashSize - 1) / kHashSize;
    int amount = (keyLength + stride - 1) / stride;
    const QByteArray sha2pass = sha512(password);
    int remaining = keyLength;
    for (quint32 count = 1; remaining > 0; ++count) {
        // Each block's salt is the given salt followed by the block number, starting at 1, as a
        // 32-bit big-endian integer.
        QByteArray countSalt = salt;
        countSalt.append(char(count >> 24))
            .append(char(count >> 16))
            .append(char(count >> 8))
            .append(char(count));
        QByteArray block = bcryptHash(sha2pass, sha512(countSalt));
        QByteArray out = block;
        // With rounds = 1 the block is the first hash alone; each further round hashes the SHA-512
        // of the previous hash and XORs it into out.
        for (unsigned round = 1; round < rounds; ++round) {
            block = bcryptHash(sha2pass, sha512(block));
            for (int j = 0; j < kHashSize; ++j)
                out[j] = char(out[j] ^ block[j]);
        }
        // The last block may need fewer bytes than the others, and the dest check keeps every
        // write inside key.
        amount = std::min(amount, remaining);
        int i = 0;
        for (; i < amount; ++i) {
            const int dest = i * stride + int(count - 1);
            if (dest >= keyLength)
                break;
            key[dest] = out[i];
        }
        remaining -= i;
    }
    return key;
}

} // namespace corvane
