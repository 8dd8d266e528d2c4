/*
 * Reads, writes and searches the snippets file. parseSnippetsFile turns bytes into snippets,
 * dropping unusable entries and flagging the result as damaged. serializeSnippetsFile writes the
 * list back in the shape the parser reads. snippetMatches is the text filter that the picker and
 * page states call.
 */
#include "snippets/snippet.h"

#include "platform/uuid.h"

#include <QSet>

#include <nlohmann/json.hpp>

namespace corvane {

namespace {

using Json = nlohmann::ordered_json;

// A missing member or a non-string value, such as a number or null, reads as an empty string
// instead of failing.
QString textMember(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

bool snippetMatches(const Snippet& snippet, const QString& query) {
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        return true;
    return snippet.name.contains(needle, Qt::CaseInsensitive) ||
           snippet.command.contains(needle, Qt::CaseInsensitive) ||
           snippet.description.contains(needle, Qt::CaseInsensitive);
}

SnippetsFileContent parseSnippetsFile(const QByteArray& bytes) {
    SnippetsFileContent content;
    if (bytes.trimmed().isEmpty())
        return content; // a file that was created and never written holds no snippets
    // The parser rejects ill-formed UTF-8 inside strings and any non-ASCII byte outside them.
    const Json document = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, /*allow_exceptions=*/false);
    // find is called only on an object. On anything else, list is end(), which the next check
    // reports as damaged.
    const auto list = document.is_object() ? document.find("snippets") : document.end();
    if (document.is_discarded() || !document.is_object() || list == document.end() || !list->is_array()) {
        content.damaged = true;
        return content;
    }
    QSet<QString> ids;
    for (const Json& element : *list) {
        // A non-object entry is skipped and marks the file damaged, but later entries are still
        // read.
        if (!element.is_object()) {
            content.damaged = true;
            continue;
        }
        Snippet snippet;
        snippet.id = textMember(element, "id").trimmed();
        snippet.name = textMember(element, "name");
        snippet.command = textMember(element, "command");
        snippet.description = textMember(element, "description");
        // A name or command of only whitespace counts as missing. Otherwise the untrimmed text is
        // what is kept.
        if (snippet.name.trimmed().isEmpty() || snippet.command.trimmed().isEmpty()) {
            content.damaged = true;
            continue;
        }
        // The ids in the result stay unique. For example, two entries with id "a" keep "a" on the
        // first, and the second gets a new UUID.
        if (snippet.id.isEmpty() || ids.contains(snippet.id))
            snippet.id = newUuidV4();
        ids.insert(snippet.id);
        content.snippets.append(std::move(snippet));
    }
    return content;
}

QByteArray serializeSnippetsFile(const QList<Snippet>& snippets) {
    Json list = Json::array();
    for (const Snippet& snippet : snippets) {
        Json object = Json::object();
        object["id"] = snippet.id.toStdString();
        object["name"] = snippet.name.toStdString();
        object["command"] = snippet.command.toStdString();
        // An empty description is left out. Reading it back yields an empty string again, so a
        // round trip gives the same snippet.
        if (!snippet.description.isEmpty())
            object["description"] = snippet.description.toStdString();
        list.push_back(std::move(object));
    }
    Json document = Json::object();
    document["version"] = 1;
    document["snippets"] = std::move(list);
    // error_handler_t::replace makes dump substitute a replacement character for invalid UTF-8
    // instead of throwing.
    const std::string text = document.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
    return QByteArray::fromStdString(text) + '\n';
}

} // namespace corvane
