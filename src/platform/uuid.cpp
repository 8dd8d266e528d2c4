#include "platform/uuid.h"

#include <QUuid>

namespace corvane {

QString newUuidV4() {
    // QUuid::createUuid draws from the system's cryptographic random source.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace corvane
