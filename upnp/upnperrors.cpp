// SPDX-License-Identifier: GPL-3.0-or-later
// The UPnP error codes of SOAP faults and port requests, with their descriptions.
#include "upnp/upnperrors.h"

// Returns a new hash on each call; UPnPServer copies it once into m_errorTexts and looks up there
// the text of each fault it writes.
QHash<int, QString> UPnPErrors::table()
{
    // Keys are the header's constants, one entry each; looking up a code that is not among them
    // yields an empty description through QHash::value rather than a failure.
    return {
        {InvalidAction, QStringLiteral("Invalid Action")},
        {InvalidArgs, QStringLiteral("Invalid Args")},
        {ActionFailed, QStringLiteral("Action Failed")},
        {ArgumentValueInvalid, QStringLiteral("Argument Value Invalid")},
        {ArgumentValueOutOfRange, QStringLiteral("Argument Value Out of Range")},
        {OptionalActionNotImplemented, QStringLiteral("Optional Action Not Implemented")},
        {OutOfMemory, QStringLiteral("Out of Memory")},
        {HumanInterventionRequired, QStringLiteral("Human Intervention Required")},
        {StringArgumentTooLong, QStringLiteral("String Argument Too Long")},
        {ActionNotAuthorized, QStringLiteral("Action not authorized")},
        {SpecifiedArrayIndexInvalid, QStringLiteral("SpecifiedArrayIndexInvalid")},
        {NoSuchEntryInArray, QStringLiteral("NoSuchEntryInArray")},
        {WildCardNotPermittedInExtPort, QStringLiteral("WildCardNotPermittedInExtPort")},
        {ConflictInMappingEntry, QStringLiteral("ConflictInMappingEntry")},
    };
}
