// The request bookkeeping of an SFTP channel without a server: what goes out (headers, ids,
// order, the window), which handler a reply reaches, and the round trip on an injected clock.
#include "ssh/sftp_request_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

using namespace corvane;

namespace {

// A request body of `size` bytes of `fill` behind the room for the header.
QByteArray prepared(SftpRequestQueue& queue, qsizetype size, char fill) {
    QByteArray packet = queue.packetBuffer(SftpRequestQueue::kPacketHeaderSize + size);
    std::fill(packet.begin() + SftpRequestQueue::kPacketHeaderSize, packet.end(), fill);
    return packet;
}

// Everything the queue writes, taken `window` bytes at a time and at most `take` per write.
struct Wire {
    QByteArray bytes;
    quint32 window = 1 << 30;
    quint32 take = 1 << 30;
    bool lost = false;

    bool flush(SftpRequestQueue& queue) {
        return queue.flush([this] { return window; },
                           [this](const char* data, quint32 size) {
                               if (lost)
                                   return -1;
                               const quint32 n = std::min(size, take);
                               bytes.append(data, n);
                               return int(n);
                           });
    }

    // The packets on the wire so far: type, id and the bytes after the id.
    struct Packet {
        quint8 type;
        quint32 id;
        QByteArray rest;
    };
    std::vector<Packet> packets() const {
        std::vector<Packet> result;
        qsizetype pos = 0;
        quint8 type = 0;
        QByteArray body;
        while (takePacket(bytes, pos, type, body)) {
            SftpReader reader(body);
            const quint32 id = reader.u32();
            result.push_back({type, id, body.mid(4)});
        }
        EXPECT_EQ(pos, bytes.size()) << "a packet on the wire is cut short";
        return result;
    }
};

TEST(SftpRequestQueue, RepliesReachTheirOwnHandlerOnce) {
    struct Case {
        const char* name;
        std::vector<int> replies; // indexes of the requests answered, in this order (-1: an id never sent)
        std::vector<int> handled; // requests whose handler ran, in order
        int unknownReplies;       // replies no handler waited for
    };
    const Case cases[] = {
        {"in order", {0, 1, 2}, {0, 1, 2}, 0},
        {"out of order", {2, 0, 1}, {2, 0, 1}, 0},
        {"answered twice", {1, 1, 0}, {1, 0}, 1},
        {"an id never sent", {-1, 0}, {0}, 1},
        {"all answered, then again", {0, 1, 2, 0, 2}, {0, 1, 2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SftpRequestQueue queue;
        Wire wire;
        std::vector<int> handled;
        for (int i = 0; i < 3; ++i)
            queue.send(sftp::fxpStat, prepared(queue, 10, char('a' + i)),
                       [&handled, i](const SftpReply&) { handled.push_back(i); });
        ASSERT_TRUE(wire.flush(queue));
        const auto sent = wire.packets();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(queue.inFlight(), 3);
        int unknown = 0;
        for (int index : c.replies) {
            const quint32 id = index < 0 ? sent.back().id + 1000 : sent[size_t(index)].id;
            if (auto handler = queue.takeHandler(id))
                (*handler)(SftpReply{});
            else
                ++unknown;
        }
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(unknown, c.unknownReplies);
        EXPECT_EQ(queue.inFlight(), 3 - int(c.handled.size()));
    }
}

TEST(SftpRequestQueue, IdsStayDistinctWhileRequestsComeAndGo) {
    SftpRequestQueue queue;
    Wire wire;
    std::map<quint32, int> owner; // id -> request number
    int answered = 0;
    for (int i = 0; i < 200; ++i) {
        queue.send(sftp::fxpRead, prepared(queue, 4, 'x'), [&answered](const SftpReply&) { ++answered; });
        ASSERT_TRUE(wire.flush(queue));
        const quint32 id = wire.packets().back().id;
        EXPECT_TRUE(owner.emplace(id, i).second) << "id " << id << " given twice";
        if (i % 3 == 0) { // some are answered at once, so their ids could be handed out again
            ASSERT_TRUE(queue.takeHandler(id).has_value());
        }
    }
    // Every request still pending is answered through its own id.
    for (const auto& [id, request] : owner) {
        if (request % 3 != 0) {
            ASSERT_TRUE(queue.takeHandler(id).has_value()) << "request " << request;
        }
    }
    EXPECT_EQ(queue.inFlight(), 0);
}

TEST(SftpRequestQueue, PacketsGoOutWholeAndInOrderThroughAnyWindow) {
    struct Case {
        const char* name;
        quint32 window;
        quint32 take;
    };
    const Case cases[] = {
        {"no limit", 1u << 30, 1u << 30},
        {"one byte at a time", 1, 1},
        {"a window smaller than a packet", 1000, 1u << 30},
        {"writes that take less than offered", 1u << 30, 777},
        {"a window of a few large packets", 600 * 1024, 64 * 1024},
    };
    // Small requests (joined into shared chunks) between large prepared ones, and a packet
    // without an id between them.
    const std::vector<qsizetype> sizes = {12, 30, 300 * 1024, 8, 20 * 1024, 5, 5, 256 * 1024, 40};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SftpRequestQueue queue;
        Wire wire;
        wire.window = c.window;
        wire.take = c.take;
        for (size_t i = 0; i < sizes.size(); ++i) {
            if (i == 4)
                queue.sendUnnumbered(SftpWriter::packet(sftp::fxpInit, SftpWriter().u32(3).bytes()));
            queue.send(sftp::fxpWrite, prepared(queue, sizes[i], char('a' + i)), [](const SftpReply&) {});
        }
        for (int round = 0; queue.hasOutput(); ++round) {
            ASSERT_LT(round, 10'000'000) << "the queue stopped sending";
            ASSERT_TRUE(wire.flush(queue));
        }
        const auto packets = wire.packets();
        ASSERT_EQ(packets.size(), sizes.size() + 1);
        std::vector<quint32> ids;
        size_t request = 0;
        for (const auto& packet : packets) {
            if (packet.type == sftp::fxpInit) {
                EXPECT_EQ(request, 4u);
                EXPECT_EQ(packet.id, 3u); // the version where the id would be
                continue;
            }
            EXPECT_EQ(packet.type, sftp::fxpWrite);
            EXPECT_EQ(packet.rest, QByteArray(sizes[request], char('a' + request))) << "request " << request;
            ids.push_back(packet.id);
            ++request;
        }
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    }
}

TEST(SftpRequestQueue, AClosedWindowHoldsTheOutputAndALostChannelEndsTheFlush) {
    SftpRequestQueue queue;
    Wire wire;
    queue.send(sftp::fxpStat, prepared(queue, 10, 's'), [](const SftpReply&) {});
    wire.window = 0;
    EXPECT_TRUE(wire.flush(queue));
    EXPECT_TRUE(wire.bytes.isEmpty());
    EXPECT_TRUE(queue.hasOutput());
    wire.window = 1u << 30;
    wire.lost = true;
    EXPECT_FALSE(wire.flush(queue));
    wire.lost = false;
    EXPECT_TRUE(wire.flush(queue));
    EXPECT_EQ(wire.packets().size(), 1u);
    EXPECT_FALSE(queue.hasOutput());
}

TEST(SftpRequestQueue, RoundTripIsTheQuickestReplyFromItsOwnRequest) {
    struct Exchange {
        qint64 sentAt;
        std::optional<qint64> answeredAt; // none: never answered
    };
    struct Case {
        const char* name;
        std::vector<Exchange> exchanges; // sent in this order, answered in the order of answeredAt
        qint64 roundTrip;
    };
    const Case cases[] = {
        {"none answered", {{0, std::nullopt}}, -1},
        {"one", {{0, 40}}, 40},
        // A request sent long after the queue was made is timed from its own send.
        {"sent late", {{5'000'000, 5'000'030}}, 30},
        {"the quickest of several", {{0, 500}, {100, 180}, {200, 900}}, 80},
        {"a reply that waited behind others does not count more", {{0, 10}, {0, 1000}}, 10},
        {"answered in reverse", {{0, 300}, {10, 200}, {20, 100}}, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 now = 0;
        SftpRequestQueue queue([&now] { return now; });
        Wire wire;
        std::vector<quint32> ids;
        for (const Exchange& exchange : c.exchanges) {
            now = exchange.sentAt;
            queue.send(sftp::fxpStat, prepared(queue, 4, 'r'), [](const SftpReply&) {});
            ASSERT_TRUE(wire.flush(queue));
            ids.push_back(wire.packets().back().id);
        }
        std::vector<size_t> order;
        for (size_t i = 0; i < c.exchanges.size(); ++i)
            if (c.exchanges[i].answeredAt)
                order.push_back(i);
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return *c.exchanges[a].answeredAt < *c.exchanges[b].answeredAt;
        });
        for (size_t i : order) {
            now = *c.exchanges[i].answeredAt;
            ASSERT_TRUE(queue.takeHandler(ids[i]).has_value());
        }
        // A reply to an id never sent changes nothing.
        now += 1;
        EXPECT_FALSE(queue.takeHandler(ids.back() + 1).has_value());
        EXPECT_EQ(queue.roundTripNs(), c.roundTrip);
    }
}

TEST(SftpRequestQueue, EveryPendingHandlerIsHandedOutOnceOnFailure) {
    SftpRequestQueue queue;
    Wire wire;
    std::vector<int> calls(5, 0);
    for (int i = 0; i < 5; ++i)
        queue.send(sftp::fxpRead, prepared(queue, 4, 'f'),
                   [&calls, i](const SftpReply&) { ++calls[size_t(i)]; });
    ASSERT_TRUE(wire.flush(queue));
    const quint32 answered = wire.packets()[1].id;
    (*queue.takeHandler(answered))(SftpReply{});
    for (auto& handler : queue.takeAllHandlers())
        handler(SftpReply{});
    EXPECT_EQ(calls, std::vector<int>(5, 1));
    EXPECT_EQ(queue.inFlight(), 0);
    EXPECT_TRUE(queue.takeAllHandlers().empty());
    EXPECT_FALSE(queue.takeHandler(answered).has_value());
}

TEST(SftpRequestQueue, WaitingCountsFromTheLastReplyAndAbandonedRequestsAreRecognisedOnce) {
    qint64 now = 0;
    SftpRequestQueue queue([&now] { return now; });
    Wire wire;
    EXPECT_EQ(queue.waitingNs(), 0); // nothing pending
    now = 1000;
    queue.send(sftp::fxpStat, prepared(queue, 4, 'a'), [](const SftpReply&) {});
    now = 1500;
    queue.send(sftp::fxpStat, prepared(queue, 4, 'b'), [](const SftpReply&) {});
    ASSERT_TRUE(wire.flush(queue));
    const quint32 first = wire.packets()[0].id;
    const quint32 second = wire.packets()[1].id;
    now = 2000;
    EXPECT_EQ(queue.waitingNs(), 1000); // since the send that found nothing pending
    ASSERT_TRUE(queue.takeHandler(first).has_value());
    now = 2600;
    EXPECT_EQ(queue.waitingNs(), 600); // since the last reply

    int abandoned = 0;
    for (auto& handler : queue.abandonAll()) {
        handler(SftpReply{});
        ++abandoned;
    }
    EXPECT_EQ(abandoned, 1);
    EXPECT_EQ(queue.inFlight(), 0);
    EXPECT_EQ(queue.waitingNs(), 0);
    // Its late reply is known once; an id never sent or already answered is not.
    EXPECT_FALSE(queue.takeHandler(second).has_value());
    EXPECT_TRUE(queue.takeAbandoned(second));
    EXPECT_FALSE(queue.takeAbandoned(second));
    EXPECT_FALSE(queue.takeAbandoned(first));
    EXPECT_FALSE(queue.takeAbandoned(second + 7));
}

TEST(SftpRequestQueue, WriteDepthKeepsHalfTheWindowInFlight) {
    struct Case {
        quint32 window;
        quint32 block;
        int depth;
    };
    const Case cases[] = {
        {2 * 1024 * 1024, 256 * 1024, 4}, // OpenSSH's sshd window, whole blocks
        {1280 * 1024, 256 * 1024, 2},
        {2 * 1024 * 1024, 255 * 1024, 4},   // blocks cut by the server's limits
        {64 * 1024, 256 * 1024, 1},         // a window below one block still sends one
        {64 * 1024 * 1024, 256 * 1024, 16}, // no more than the lane's depth
    };
    for (const Case& c : cases)
        EXPECT_EQ(SftpRequestQueue::depthWithin(c.window, c.block, 16), c.depth)
            << c.window << " / " << c.block;
}

} // namespace
