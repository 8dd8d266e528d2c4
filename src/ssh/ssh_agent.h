#pragma once
// The agent served on forwarded-agent channels: it answers the server's agent requests with
// exactly the keys it was given. Identities are listed; signature requests are answered for
// Ed25519, ECDSA (P-256/384/521) and RSA (SHA-1, or SHA-256 / SHA-512 when the request's
// flags ask for them); every other request gets SSH_AGENT_FAILURE.
//
// A server that sends requests without reading the replies would make them pile up: once the
// replies waiting on all channels pass kMaxQueuedReplies, the channel asking for more is closed.
//
// Lives on the connection's worker thread.
#include "ssh/private_keys.h"

#include <QByteArray>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <memory>
#include <vector>

namespace corvane {

class ForwardedAgent {
public:
    static constexpr qsizetype kMaxQueuedReplies = 256 * 1024;

    explicit ForwardedAgent(std::vector<PrivateKey> keys);
    ~ForwardedAgent();
    ForwardedAgent(const ForwardedAgent&) = delete;
    ForwardedAgent& operator=(const ForwardedAgent&) = delete;

    // A new channel for an "auth-agent@openssh.com" open request from the server.
    ssh_channel openChannel(ssh_session session);
    // Sends queued replies and frees channels the server closed. Called after every I/O round.
    void flush();
    // Frees every channel (the connection is going away).
    void releaseChannels();
    // Reply bytes waiting for the server's window over every channel.
    qsizetype queuedReplyBytes() const;

    // One agent message (type byte + payload, without the length prefix) to its reply
    // (same form). The protocol core, independent of channels.
    QByteArray handleMessage(const QByteArray& message);

private:
    struct Channel;
    struct SigningKey;

    QByteArray sign(const SigningKey& key, const QByteArray& data, quint32 flags);
    static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self);
    static void onClose(ssh_session, ssh_channel, void* self);
    Channel* find(ssh_channel channel);

    std::vector<std::unique_ptr<SigningKey>> m_keys;
    std::vector<std::unique_ptr<Channel>> m_channels;
    ssh_channel_callbacks_struct m_callbacks{};
};

} // namespace corvane
