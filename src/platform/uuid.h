#pragma once
#include <QString>

namespace corvane {

// A new random version-4 UUID in its 36-character lower-case form.
QString newUuidV4();

} // namespace corvane
