// SPDX-License-Identifier: GPL-3.0-or-later
// The UPnP error codes of SOAP faults and port requests, with their descriptions.
#pragma once

#include <QHash>
#include <QString>

// UDA 1.0 section 3.2.2 (401-605) and the WANIPConnection:1 template (713-718). 606
// answers a device that asks to change a mapping of another device.
namespace UPnPErrors {

constexpr int InvalidAction = 401;
constexpr int InvalidArgs = 402;
constexpr int ActionFailed = 501;
constexpr int ArgumentValueInvalid = 600;
constexpr int ArgumentValueOutOfRange = 601;
constexpr int OptionalActionNotImplemented = 602;
constexpr int OutOfMemory = 603;
constexpr int HumanInterventionRequired = 604;
constexpr int StringArgumentTooLong = 605;
constexpr int ActionNotAuthorized = 606;
constexpr int SpecifiedArrayIndexInvalid = 713;
constexpr int NoSuchEntryInArray = 714;
constexpr int WildCardNotPermittedInExtPort = 716;
constexpr int ConflictInMappingEntry = 718;

// Code to description, as SOAP faults carry them.
QHash<int, QString> table();

} // namespace UPnPErrors
