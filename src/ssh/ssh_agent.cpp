/*
 * Serves the SSH agent protocol to the server over forwarded-agent channels, signing with OpenSSL
 * keys built once from the given libssh keys. libssh calls onData and onClose for each channel
 * registered by openChannel. onData cuts that channel's input into length-prefixed messages,
 * answers each through handleMessage and sign, and only queues the framed reply. flush, run after
 * each I/O round, writes the queues as the window allows and frees channels marked closed.
 */
#include "ssh/ssh_agent.h"

#include "ssh/agent_wire.h"

#include <cstring>
#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace corvane {

namespace {

using namespace agentwire;

// Flag bits of a sign request asking for RSA with SHA-256 or SHA-512; sign tests the SHA-512 bit
// first, so a request with both set gets SHA-512.
constexpr quint32 kRsaSha256 = 2;
constexpr quint32 kRsaSha512 = 4;

// SSH mpint from an unsigned big-endian magnitude.
void putMpint(QByteArray& out, QByteArray magnitude) {
    // Leading zero bytes are dropped, and one is put back only when the top bit is set so the
    // value reads as positive: 00 00 9F 01 becomes 00 9F 01, 00 7F becomes 7F, and an all-zero
    // magnitude becomes an empty string.
    while (!magnitude.isEmpty() && magnitude.at(0) == 0)
        magnitude.remove(0, 1);
    if (!magnitude.isEmpty() && (uchar(magnitude.at(0)) & 0x80))
        magnitude.prepend('\0');
    putString(out, magnitude);
}

// The Ed25519 seed from libssh's OpenSSH-format export of an unencrypted key.
QByteArray ed25519Seed(const QByteArray& pem) {
    QByteArray body;
    for (const QByteArray& line : pem.split('\n'))
        if (!line.startsWith("-----"))
            body += line.trimmed();
    const QByteArray blob = QByteArray::fromBase64(body);
    // The magic is skipped by length, its terminating NUL included. The string fields after it are
    // the cipher name (only "none", an unencrypted key, passes), KDF name, KDF options, a key
    // count that must be 1, the public key and the private section.
    const qsizetype magic = qsizetype(std::strlen("openssh-key-v1")) + 1;
    qsizetype pos = magic;
    QByteArray field, priv;
    quint32 count = 0;
    if (blob.size() < magic || !readString(blob, pos, field) || field != "none" ||
        !readString(blob, pos, field) || !readString(blob, pos, field) || !readU32(blob, pos, count) ||
        count != 1 || !readString(blob, pos, field) || !readString(blob, pos, priv))
        return {};
    // The private section holds two check words, the key type, the public key and a 64-byte secret
    // whose first 32 bytes are the seed; any other shape gives an empty result.
    qsizetype p = 0;
    quint32 check1 = 0, check2 = 0;
    QByteArray type, pub, secret;
    if (!readU32(priv, p, check1) || !readU32(priv, p, check2) || !readString(priv, p, type) ||
        type != "ssh-ed25519" || !readString(priv, p, pub) || !readString(priv, p, secret) ||
        secret.size() != 64)
        return {};
    return secret.left(32);
}

} // namespace

// Owns its OpenSSL key and frees it. pkey stays null when conversion failed, and such a key is
// neither listed nor used for signing; blob is what sign requests are matched against.
struct ForwardedAgent::SigningKey {
    PrivateKey key;
    QByteArray blob;      // public key blob
    QByteArray algorithm; // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    EVP_PKEY* pkey = nullptr;
    ~SigningKey() { EVP_PKEY_free(pkey); }
};

// Per channel: request bytes that do not yet form a whole message, framed replies not yet written,
// and closed, which stops serving and tells flush to free the channel.
struct ForwardedAgent::Channel {
    ssh_channel channel = nullptr;
    QByteArray in;
    QByteArray out;
    bool closed = false;
};

ForwardedAgent::ForwardedAgent(std::vector<PrivateKey> keys) {
    for (const PrivateKey& key : keys) {
        auto signing = std::make_unique<SigningKey>();
        signing->key = key;
        signing->blob = key.publicKeyBlob();
        signing->algorithm = key.typeName().toLatin1();
        char* b64 = nullptr;
        // The key is exported as unencrypted OpenSSH-format text. The libssh string is zeroed
        // before it is freed, and the PEM copy and the seed are zeroed after use.
        if (ssh_pki_export_privkey_base64(key.handle(), nullptr, nullptr, nullptr, &b64) == SSH_OK &&
            b64 != nullptr) {
            QByteArray pem(b64);
            std::memset(b64, 0, std::strlen(b64));
            ssh_string_free_char(b64);
            if (signing->algorithm == "ssh-ed25519") {
                QByteArray seed = ed25519Seed(pem);
                if (seed.size() == 32)
                    signing->pkey = EVP_PKEY_new_raw_private_key(
                        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.constData()),
                        32);
                seed.fill('\0');
            } else {
                BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
                if (bio != nullptr) {
                    signing->pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(""));
                    BIO_free(bio);
                }
            }
            pem.fill('\0');
        }
        m_keys.push_back(std::move(signing));
    }
    // The callbacks carry this object as userdata, so it must outlive every channel they are
    // registered on; ssh_callbacks_init fills in the struct's size field.
    m_callbacks.userdata = this;
    m_callbacks.channel_data_function = &ForwardedAgent::onData;
    m_callbacks.channel_close_function = &ForwardedAgent::onClose;
    ssh_callbacks_init(&m_callbacks);
}

ForwardedAgent::~ForwardedAgent() {
    releaseChannels();
}

ssh_channel ForwardedAgent::openChannel(ssh_session session) {
    ssh_channel channel = ssh_channel_new(session);
    if (channel == nullptr)
        return nullptr;
    ssh_set_channel_callbacks(channel, &m_callbacks);
    auto entry = std::make_unique<Channel>();
    entry->channel = channel;
    m_channels.push_back(std::move(entry));
    return channel;
}

ForwardedAgent::Channel* ForwardedAgent::find(ssh_channel channel) {
    for (auto& entry : m_channels)
        if (entry->channel == channel)
            return entry.get();
    return nullptr;
}

int ForwardedAgent::onData(ssh_session, ssh_channel channel, void* data, uint32_t len, int isStderr,
                           void* self) {
    auto* agent = static_cast<ForwardedAgent*>(self);
    Channel* entry = agent->find(channel);
    // Returning the full length tells libssh every byte was taken: bytes for unknown, stderr or
    // closed channels are discarded, and the rest are kept in in.
    if (entry == nullptr || isStderr || entry->closed)
        return int(len); // a closed channel's requests are dropped unanswered
    entry->in.append(static_cast<const char*>(data), qsizetype(len));
    // Each message is a four-byte length, then that many bytes. With in holding the length 5 and
    // three more bytes, the loop waits for nine in all; a complete message is answered and
    // removed, and the loop tries the next.
    while (entry->in.size() >= 4) {
        qsizetype pos = 0;
        quint32 size = 0;
        readU32(entry->in, pos, size);
        if (size == 0 || size > kMaxMessage) { // not an agent peer: stop serving it
            entry->in.clear();
            entry->closed = true;
            break;
        }
        if (entry->in.size() < 4 + qsizetype(size))
            break;
        // The bound counts replies queued on every channel and is checked before each answer; this
        // channel's pending requests and replies go with it.
        if (agent->queuedReplyBytes() > kMaxQueuedReplies) {
            // The server asks faster than it reads the answers: end this channel rather than
            // hold its replies without bound.
            entry->in.clear();
            entry->out.clear();
            entry->closed = true;
            break;
        }
        const QByteArray reply = agent->handleMessage(entry->in.mid(4, size));
        entry->in.remove(0, 4 + size);
        putU32(entry->out, quint32(reply.size()));
        entry->out += reply;
    }
    return int(len);
}

qsizetype ForwardedAgent::queuedReplyBytes() const {
    qsizetype queued = 0;
    for (const auto& entry : m_channels)
        queued += entry->out.size();
    return queued;
}

void ForwardedAgent::onClose(ssh_session, ssh_channel channel, void* self) {
    if (Channel* entry = static_cast<ForwardedAgent*>(self)->find(channel))
        entry->closed = true;
}

void ForwardedAgent::flush() {
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        Channel& entry = **it;
        // Writes as much as the window takes. A return of 0 leaves the rest for the next flush;
        // SSH_ERROR closes the channel.
        while (!entry.out.isEmpty() && !entry.closed) {
            const int written =
                ssh_channel_write(entry.channel, entry.out.constData(), uint32_t(entry.out.size()));
            if (written <= 0) {
                if (written == SSH_ERROR)
                    entry.closed = true;
                break;
            }
            entry.out.remove(0, written);
        }
        // A closed channel is freed even with replies still queued, which are dropped; its
        // callbacks are removed first.
        if (entry.closed) {
            ssh_remove_channel_callbacks(entry.channel, &m_callbacks);
            ssh_channel_close(entry.channel);
            ssh_channel_free(entry.channel);
            it = m_channels.erase(it);
        } else {
            ++it;
        }
    }
}

void ForwardedAgent::releaseChannels() {
    for (auto& entry : m_channels) {
        ssh_remove_channel_callbacks(entry->channel, &m_callbacks);
        ssh_channel_free(entry->channel);
    }
    m_channels.clear();
}

QByteArray ForwardedAgent::handleMessage(const QByteArray& message) {
    const QByteArray failure(1, kFailure);
    if (message.isEmpty())
        return failure;
    const char type = message.at(0);
    // Only keys that can sign are listed, each with its public blob and the fixed comment; the
    // count goes ahead of the entries.
    if (type == kRequestIdentities) {
        QByteArray reply(1, kIdentitiesAnswer);
        quint32 count = 0;
        QByteArray entries;
        for (const auto& key : m_keys) {
            if (key->pkey == nullptr || key->blob.isEmpty())
                continue;
            putString(entries, key->blob);
            putString(entries, QByteArray("corvane"));
            ++count;
        }
        putU32(reply, count);
        return reply + entries;
    }
    // A sign request holds the key blob, the data and a flags word. The first usable key with an
    // equal blob signs; if that fails, the reply is failure and no other key is tried.
    if (type == kSignRequest) {
        qsizetype pos = 1;
        QByteArray blob, data;
        quint32 flags = 0;
        if (!readString(message, pos, blob) || !readString(message, pos, data) ||
            !readU32(message, pos, flags))
            return failure;
        for (const auto& key : m_keys) {
            if (key->pkey == nullptr || key->blob != blob)
                continue;
            const QByteArray signature = sign(*key, data, flags);
            if (signature.isEmpty())
                return failure;
            QByteArray reply(1, kSignResponse);
            putString(reply, signature);
            return reply;
        }
        return failure;
    }
    return failure; // adding, removing, locking keys, extensions: not offered
}

// The key type picks the digest and the name in the signature: Ed25519 signs without a separate
// digest, ECDSA uses its curve's digest, RSA uses SHA-512 or SHA-256 when the flags ask and SHA-1
// under the name "ssh-rsa" otherwise. Any other type gives an empty result, which handleMessage
// reports as failure.
QByteArray ForwardedAgent::sign(const SigningKey& key, const QByteArray& data, quint32 flags) {
    const EVP_MD* md = nullptr;
    QByteArray algorithm = key.algorithm;
    bool ecdsa = false;
    if (key.algorithm == "ssh-ed25519") {
        md = nullptr;
    } else if (key.algorithm == "ssh-rsa") {
        if (flags & kRsaSha512) {
            md = EVP_sha512();
            algorithm = "rsa-sha2-512";
        } else if (flags & kRsaSha256) {
            md = EVP_sha256();
            algorithm = "rsa-sha2-256";
        } else {
            md = EVP_sha1();
        }
    } else if (key.algorithm == "ecdsa-sha2-nistp256") {
        md = EVP_sha256();
        ecdsa = true;
    } else if (key.algorithm == "ecdsa-sha2-nistp384") {
        md = EVP_sha384();
        ecdsa = true;
    } else if (key.algorithm == "ecdsa-sha2-nistp521") {
        md = EVP_sha512();
        ecdsa = true;
    } else {
        return {};
    }

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr)
        return {};
    QByteArray raw;
    size_t size = 0;
    const auto* input = reinterpret_cast<const unsigned char*>(data.constData());
    // Two calls: the first reports the largest signature size, and the second signs and sets size
    // to the real length, which for a DER ECDSA signature can be shorter.
    if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, key.pkey) == 1 &&
        EVP_DigestSign(ctx, nullptr, &size, input, size_t(data.size())) == 1) {
        raw.resize(qsizetype(size));
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(raw.data()), &size, input,
                           size_t(data.size())) == 1)
            raw.resize(qsizetype(size));
        else
            raw.clear();
    }
    EVP_MD_CTX_free(ctx);
    if (raw.isEmpty())
        return {};

    QByteArray signatureBytes = raw;
    if (ecdsa) { // DER ECDSA-Sig-Value to the SSH form: mpint r, mpint s
        const auto* der = reinterpret_cast<const unsigned char*>(raw.constData());
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &der, long(raw.size()));
        if (sig == nullptr)
            return {};
        const BIGNUM* r = nullptr;
        const BIGNUM* s = nullptr;
        ECDSA_SIG_get0(sig, &r, &s);
        auto magnitude = [](const BIGNUM* n) {
            QByteArray out(BN_num_bytes(n), '\0');
            BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
            return out;
        };
        signatureBytes.clear();
        putMpint(signatureBytes, magnitude(r));
        putMpint(signatureBytes, magnitude(s));
        ECDSA_SIG_free(sig);
    }
    // The SSH signature blob: the algorithm name, then the signature bytes, each as a string.
    QByteArray signature;
    putString(signature, algorithm);
    putString(signature, signatureBytes);
    return signature;
}

} // namespace corvane
