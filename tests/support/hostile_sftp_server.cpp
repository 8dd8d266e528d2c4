// A scripted SFTP server that misbehaves on purpose, run by sshd as the "sftp" subsystem:
//   hostile_sftp_server <behaviour>
// It speaks SFTP version 3 on standard input and output, answers INIT with VERSION, and then
// behaves as named:
//   malformed-replies  OPEN and OPENDIR get a HANDLE whose string runs past the packet; STAT
//                      gets ATTRS that announce fields the packet lacks.
//   silent             answers nothing after the version.
//   endless-listing    OPENDIR gets a handle and every READDIR 100 more names, never the end.
//   endless-file       STAT says 1000 bytes; OPEN gets a handle and every READ all it asked for.
//   hostile-status     every request fails with a long status message full of control
//                      characters.
//   endless-tree       every path is a folder that holds one folder "d" and one 5-byte file
//                      "f" (REALPATH gives the path back), so the tree never ends.
//   changing-links     every path is a folder that holds a link "l" to a folder, and REALPATH
//                      answers a new path each time, so no link ever seems to lead back up.
//   no-posix-rename    OpenSSH's sftp-server, with posix-rename@openssh.com taken out of its
//                      version reply (so a client must use the plain RENAME).
// Only the C library: nothing of the product.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool readAll(void* data, size_t size, int fd = 0) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = read(fd, bytes, size);
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

void writeAll(const std::string& data, int fd = 1) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = write(fd, data.data() + done, data.size() - done);
        if (put <= 0)
            return;
        done += size_t(put);
    }
}

void u32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xFF));
}

void u64(std::string& out, uint64_t value) {
    u32(out, uint32_t(value >> 32));
    u32(out, uint32_t(value));
}

void str(std::string& out, const std::string& value) {
    u32(out, uint32_t(value.size()));
    out += value;
}

uint32_t getU32(const std::string& in, size_t at) {
    if (at + 4 > in.size())
        return 0;
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | uint8_t(in[at + i]);
    return value;
}

void send(uint8_t type, const std::string& body) {
    std::string packet;
    u32(packet, uint32_t(body.size() + 1));
    packet.push_back(char(type));
    packet += body;
    writeAll(packet);
}

constexpr uint8_t kInit = 1, kOpen = 3, kClose = 4, kRead = 5, kLstat = 7, kFstat = 8, kOpendir = 11,
                  kReaddir = 12, kRealpath = 16, kStat = 17;
constexpr uint8_t kStatus = 101, kHandle = 102, kData = 103, kName = 104, kAttrs = 105;

void status(uint32_t id, uint32_t code, const std::string& message) {
    std::string body;
    u32(body, id);
    u32(body, code);
    str(body, message);
    str(body, "");
    send(kStatus, body);
}

void handle(uint32_t id) {
    std::string body;
    u32(body, id);
    str(body, "h1");
    send(kHandle, body);
}

std::string hostileMessage() {
    std::string message = "\x1b[2J\x1b]0;owned\x07<b>bold</b>\r\n\t\x7f";
    while (message.size() < 5000)
        message += "spam\x01\x1b[31m";
    return message;
}

// Copies everything from `from` to `to` until `from` ends.
void copy(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got <= 0)
            return;
        writeAll(std::string(buffer, size_t(got)), to);
    }
}

// Runs OpenSSH's sftp-server between our standard input and output and rewrites its VERSION.
int withoutPosixRename() {
    int toServer[2], fromServer[2];
    if (pipe(toServer) != 0 || pipe(fromServer) != 0)
        return 1;
    const pid_t server = fork();
    if (server == 0) {
        dup2(toServer[0], 0);
        dup2(fromServer[1], 1);
        close(toServer[0]);
        close(toServer[1]);
        close(fromServer[0]);
        close(fromServer[1]);
        execl("/usr/lib/openssh/sftp-server", "sftp-server", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toServer[0]);
    close(fromServer[1]);
    if (fork() == 0) { // our input to the server, as it comes
        close(fromServer[0]);
        copy(0, toServer[1]);
        _exit(0);
    }
    close(toServer[1]);
    // VERSION: length, type, version, then name and data strings.
    unsigned char header[4];
    if (!readAll(header, 4, fromServer[0]))
        return 1;
    const uint32_t length = getU32(std::string(reinterpret_cast<char*>(header), 4), 0);
    std::string packet(length, '\0');
    if (!readAll(packet.data(), length, fromServer[0]))
        return 1;
    std::string body = packet.substr(1, 4);
    for (size_t at = 5; at + 8 <= packet.size();) {
        const uint32_t nameLength = getU32(packet, at);
        const std::string name = packet.substr(at + 4, nameLength);
        const uint32_t dataLength = getU32(packet, at + 4 + nameLength);
        const std::string data = packet.substr(at + 8 + nameLength, dataLength);
        at += 8 + nameLength + dataLength;
        if (name != "posix-rename@openssh.com") {
            str(body, name);
            str(body, data);
        }
    }
    send(uint8_t(packet[0]), body);
    copy(fromServer[0], 1);
    waitpid(server, nullptr, 0);
    return 0;
}

std::string getString(const std::string& in, size_t at) {
    const uint32_t length = getU32(in, at);
    return at + 4 + length <= in.size() ? in.substr(at + 4, length) : std::string();
}

constexpr uint32_t kFolderMode = 040755, kFileMode = 0100644, kLinkMode = 0120777;

void attrs(std::string& out, uint32_t mode, uint64_t size) {
    u32(out, 0x1 | 0x4); // size and permissions
    u64(out, size);
    u32(out, mode);
}

// A name entry of a NAME reply.
void nameEntry(std::string& out, const std::string& name, uint32_t mode, uint64_t size) {
    str(out, name);
    str(out,
        (mode == kFolderMode ? "drwxr-xr-x 1 u g 0 Jan 1 00:00 " : "-rw-r--r-- 1 u g 5 Jan 1 00:00 ") + name);
    attrs(out, mode, size);
}

// endless-tree and changing-links: folders without end. `links`: each holds a link "l"
// instead of "d" and "f". Handles are "h<n>"; each listing gives its names once, then EOF.
void endlessTree(uint8_t type, uint32_t id, const std::string& packet, bool links, uint64_t& handles,
                 uint64_t& realpaths, std::string& listed) {
    std::string body;
    u32(body, id);
    if (type == kOpendir || type == kOpen) {
        str(body, "h" + std::to_string(++handles));
        send(kHandle, body);
    } else if (type == kReaddir) {
        const std::string handleName = getString(packet, 5);
        if (listed.find(" " + handleName + " ") != std::string::npos) {
            status(id, 1, "");
            return;
        }
        listed += " " + handleName + " ";
        if (links) {
            u32(body, 1);
            nameEntry(body, "l", kLinkMode, 1);
        } else {
            u32(body, 2);
            nameEntry(body, "d", kFolderMode, 0);
            nameEntry(body, "f", kFileMode, 5);
        }
        send(kName, body);
    } else if (type == kStat || type == kLstat || type == kFstat) {
        const std::string path = type == kFstat ? std::string() : getString(packet, 5);
        const bool file = path.size() >= 2 && path.compare(path.size() - 2, 2, "/f") == 0;
        attrs(body, file ? kFileMode : kFolderMode, file ? 5 : 0);
        send(kAttrs, body);
    } else if (type == kRealpath) {
        const std::string path = getString(packet, 5);
        u32(body, 1);
        nameEntry(body, links ? "/elsewhere/" + std::to_string(++realpaths) : path, kFolderMode, 0);
        send(kName, body);
    } else if (type == kRead) {
        const uint32_t handleLength = getU32(packet, 5);
        const uint64_t offset =
            (uint64_t(getU32(packet, 9 + handleLength)) << 32) | getU32(packet, 13 + handleLength);
        if (offset >= 5) {
            status(id, 1, "");
            return;
        }
        str(body, std::string(5 - offset, 'f'));
        send(kData, body);
    } else {
        status(id, 0, "");
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string behaviour = argc > 1 ? argv[1] : "";
    if (behaviour == "no-posix-rename")
        return withoutPosixRename();
    uint64_t names = 0, handles = 0, realpaths = 0;
    std::string listed; // the handles whose listing was given
    for (;;) {
        uint32_t length = 0;
        unsigned char header[4];
        if (!readAll(header, 4))
            return 0;
        length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) |
                 header[3];
        if (length == 0 || length > (1u << 24))
            return 1;
        std::string packet(length, '\0');
        if (!readAll(packet.data(), length))
            return 0;
        const uint8_t type = uint8_t(packet[0]);
        if (type == kInit) {
            std::string body;
            u32(body, 3);
            send(2, body);
            continue;
        }
        const uint32_t id = getU32(packet, 1);
        if (behaviour == "silent")
            continue;
        if (behaviour == "hostile-status") {
            status(id, 4, hostileMessage());
            continue;
        }
        if (behaviour == "malformed-replies") {
            std::string body;
            u32(body, id);
            if (type == kStat) {
                u32(body, 0x1 | 0x4); // size and permissions announced, only half the size sent
                u32(body, 0);
                send(kAttrs, body);
            } else if (type == kOpen || type == kOpendir) {
                u32(body, 100); // a handle of 100 bytes, 3 sent
                body += "abc";
                send(kHandle, body);
            } else {
                status(id, 0, "");
            }
            continue;
        }
        if (behaviour == "endless-tree" || behaviour == "changing-links") {
            endlessTree(type, id, packet, behaviour == "changing-links", handles, realpaths, listed);
            continue;
        }
        if (behaviour == "endless-listing") {
            if (type == kOpendir) {
                handle(id);
            } else if (type == kReaddir) {
                std::string body;
                u32(body, id);
                u32(body, 100);
                for (int i = 0; i < 100; ++i, ++names) {
                    const std::string name = "file-" + std::to_string(names);
                    str(body, name);
                    str(body, "-rw-r--r-- 1 u g 0 Jan 1 00:00 " + name);
                    u32(body, 0);
                }
                send(kName, body);
            } else {
                status(id, 0, "");
            }
            continue;
        }
        if (behaviour == "endless-file") {
            if (type == kStat) {
                std::string body;
                u32(body, id);
                u32(body, 0x1 | 0x4);
                u64(body, 1000);
                u32(body, 0100644);
                send(kAttrs, body);
            } else if (type == kOpen) {
                handle(id);
            } else if (type == kRead) {
                // READ: id, handle string, offset, length.
                const uint32_t handleLength = getU32(packet, 5);
                const uint32_t wanted = getU32(packet, 9 + handleLength + 8);
                std::string body;
                u32(body, id);
                str(body, std::string(wanted, 'z'));
                send(kData, body);
            } else if (type == kClose) {
                status(id, 0, "");
            } else {
                status(id, 8, "unsupported");
            }
            continue;
        }
        status(id, 8, "unsupported");
    }
}
