// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPServer: the SOAP actions of Layer3Forwarding:1, WANCommonInterfaceConfig:1 and WANIPConnection:1.
#include "upnp/upnpserver.h"

#include "app/uptime.h"
#include "upnp/upnperrors.h"
#include "upnp/upnpprotocol.h"
#include "upnp/upnpxml.h"

#include <QStringList>
#include <QVector>

namespace {

// One action the server carries out: where, how its SOAPAction is recognised, its in
// arguments. Actions declared in the descriptions but missing here are answered 401.
struct SoapAction {
    // The control path the action answers on; the same name arriving on another path is not
    // matched.
    QString path;
    QString service; // the short service name of the answer's namespace
    QString name;
    QStringList in;

    // For service WANIPConnection and name GetStatusInfo this gives
    // WANIPConnection:1#GetStatusInfo, which a SOAPAction such as
    // "urn:schemas-upnp-org:service:WANIPConnection:1#GetStatusInfo" contains.
    QString searchedText() const { return service + QStringLiteral(":1#") + name; }
};

// The three arguments that name one mapping, shared by the specific look-up, add and delete.
const QStringList kMappingKey = {QStringLiteral("NewRemoteHost"), QStringLiteral("NewExternalPort"),
                                 QStringLiteral("NewProtocol")};

QVector<SoapAction> actions()
{
    // The table is rebuilt on every call; its order decides which entry control() takes when more
    // than one matches.
    const QString layer3 = QLatin1String(UPnP::kLayer3ControlPath);
    const QString common = QLatin1String(UPnP::kCommonControlPath);
    const QString ip = QLatin1String(UPnP::kIpConnectionControlPath);
    const QString connection = QStringLiteral("WANIPConnection");
    return {
        {layer3, QStringLiteral("Layer3Forwarding"), QStringLiteral("GetDefaultConnectionService"), {}},
        {common, QStringLiteral("WANCommonInterfaceConfig"), QStringLiteral("GetCommonLinkProperties"), {}},
        {ip, connection, QStringLiteral("GetConnectionTypeInfo"), {}},
        {ip, connection, QStringLiteral("GetStatusInfo"), {}},
        {ip, connection, QStringLiteral("GetNATRSIPStatus"), {}},
        {ip, connection, QStringLiteral("GetGenericPortMappingEntry"), {QStringLiteral("NewPortMappingIndex")}},
        {ip, connection, QStringLiteral("GetSpecificPortMappingEntry"), kMappingKey},
        {ip, connection, QStringLiteral("AddPortMapping"),
         kMappingKey + QStringList{QStringLiteral("NewInternalPort"), QStringLiteral("NewInternalClient"),
                                   QStringLiteral("NewEnabled"), QStringLiteral("NewPortMappingDescription"),
                                   QStringLiteral("NewLeaseDuration")}},
        {ip, connection, QStringLiteral("DeletePortMapping"), kMappingKey},
        {ip, connection, QStringLiteral("GetExternalIPAddress"), {}},
    };
}

// The five out arguments that follow the mapping key; the lease is reported as what remains at
// now, not as it was granted.
SoapDocuments::Arguments entryArguments(const PortMappingEntry &entry, quint32 now)
{
    return {
        {QStringLiteral("NewInternalPort"), QString::number(entry.internalPort)},
        {QStringLiteral("NewInternalClient"), PortMappingEntry::addressText(entry.internalClient)},
        {QStringLiteral("NewEnabled"), PortMappingEntry::enabledText(entry.enabled)},
        {QStringLiteral("NewPortMappingDescription"), entry.description},
        {QStringLiteral("NewLeaseDuration"), QString::number(entry.remainingLease(now))},
    };
}

} // namespace

// The first action of the path whose searched text the SOAPAction contains; its in
// arguments from the body's action element.
QDomDocument UPnPServer::control(const QString &path, const HttpRequest &request, const QHostAddress &requester,
                                 int *error)
{
    // An absent header gives empty text, which the check below refuses so that no action can match
    // it.
    const QString soapAction = request.header(QStringLiteral("soapaction"));
    const QVector<SoapAction> table = actions();
    const SoapAction *chosen = nullptr;
    for (const SoapAction &action : table) {
        // Both the path and the substring must match; a SOAPAction for WANIPConnection sent to the
        // Layer3Forwarding path finds nothing and gets 401.
        if (action.path == path && !soapAction.isEmpty() && soapAction.contains(action.searchedText())) {
            chosen = &action;
            break;
        }
    }
    if (!chosen) {
        *error = UPnPErrors::InvalidAction;
        return QDomDocument();
    }
    QHash<QString, QString> in;
    // The body is parsed only for actions with in arguments, so GetStatusInfo, for example,
    // succeeds whatever its body holds.
    if (!chosen->in.isEmpty()) {
        const QDomElement element = SoapDocuments::actionElement(UPnPXml::parse(request.body()));
        for (const QString &name : chosen->in) {
            const QDomElement argument = UPnPXml::child(element, name);
            // A body that does not parse leaves element null, so the first argument already fails
            // with 402; extra arguments in the body are ignored.
            if (element.isNull() || argument.isNull()) {
                *error = UPnPErrors::InvalidArgs;
                return QDomDocument();
            }
            // Values are kept as raw text; trimming and conversion are left to each action.
            in.insert(name, argument.text());
        }
    }
    // run() only receives names from the table, and each of them reaches a branch there.
    const Outcome outcome = run(chosen->name, in, requester);
    if (outcome.error != 0) {
        *error = outcome.error;
        return QDomDocument();
    }
    // Success answers with the action's response element in the service's namespace, carrying the
    // out arguments.
    return SoapDocuments::response(chosen->service, chosen->name, outcome.out);
}

UPnPServer::Outcome UPnPServer::run(const QString &action, const QHash<QString, QString> &in,
                                    const QHostAddress &requester)
{
    Outcome outcome;
    // Fixed answers come first; the port mapping actions hand off to helpers whose Outcome may
    // carry an error.
    if (action == QLatin1String("GetDefaultConnectionService")) {
        outcome.out = {{QStringLiteral("NewDefaultConnectionService"), QString::fromLatin1(UPnP::kDefaultConnectionService)}};
    } else if (action == QLatin1String("GetCommonLinkProperties")) {
        // Constant link properties; only the uptime and the external address below change between
        // calls.
        outcome.out = {{QStringLiteral("NewWANAccessType"), QStringLiteral("Ethernet")},
                       {QStringLiteral("NewLayer1UpstreamMaxBitRate"), QStringLiteral("1000000")},
                       {QStringLiteral("NewLayer1DownstreamMaxBitRate"), QStringLiteral("25000000")},
                       {QStringLiteral("NewPhysicalLinkStatus"), QStringLiteral("Up")}};
    } else if (action == QLatin1String("GetConnectionTypeInfo")) {
        outcome.out = {{QStringLiteral("NewConnectionType"), QStringLiteral("IP_Routed")},
                       {QStringLiteral("NewPossibleConnectionTypes"), QStringLiteral("IP_Routed")}};
    } else if (action == QLatin1String("GetStatusInfo")) {
        outcome.out = {{QStringLiteral("NewConnectionStatus"), QStringLiteral("Connected")},
                       {QStringLiteral("NewLastConnectionError"), QStringLiteral("ERROR_NONE")},
                       {QStringLiteral("NewUptime"), QString::number(m_clock ? m_clock->seconds() : 0)}};
    } else if (action == QLatin1String("GetNATRSIPStatus")) {
        outcome.out = {{QStringLiteral("NewRSIPAvailable"), QStringLiteral("0")},
                       {QStringLiteral("NewNATEnabled"), QStringLiteral("1")}};
    } else if (action == QLatin1String("GetGenericPortMappingEntry")) {
        outcome = genericEntry(in.value(QStringLiteral("NewPortMappingIndex")));
    } else if (action == QLatin1String("GetSpecificPortMappingEntry")) {
        outcome = specificEntry(in);
    } else if (action == QLatin1String("AddPortMapping")) {
        outcome = addMapping(in, requester);
    } else if (action == QLatin1String("DeletePortMapping")) {
        outcome = deleteMapping(in, requester);
    } else if (action == QLatin1String("GetExternalIPAddress")) {
        // The same choice as the evented value: the upstream router's address when it is known.
        outcome.out = {{QStringLiteral("NewExternalIPAddress"), PortMappingEntry::addressText(externalAddress())}};
    }
    return outcome;
}

UPnPServer::Outcome UPnPServer::genericEntry(const QString &index) const
{
    Outcome outcome;
    // Surrounding spaces are dropped before conversion; text that is not a number converts to 0.
    const int position = index.trimmed().toInt();
    // With 3 entries, indices 0 to 2 are valid, and "3" or "-1" gives 713.
    if (position < 0 || position >= m_table.size()) {
        outcome.error = UPnPErrors::SpecifiedArrayIndexInvalid;
        return outcome;
    }
    const PortMappingEntry &entry = m_table.entries().at(position);
    outcome.out = {
        {QStringLiteral("NewRemoteHost"), PortMappingEntry::addressText(entry.remoteHost)},
        {QStringLiteral("NewExternalPort"), QString::number(entry.externalPort)},
        {QStringLiteral("NewProtocol"), PortMappingEntry::protocolText(entry.protocol)},
    };
    // The key arguments come first, then the five shared ones.
    outcome.out += entryArguments(entry, m_clock ? m_clock->seconds() : 0);
    return outcome;
}

UPnPServer::Outcome UPnPServer::specificEntry(const QHash<QString, QString> &in) const
{
    Outcome outcome;
    // A negative index means no entry has this exact remote host, external port and protocol.
    const int index = m_table.indexOf(PortMappingEntry::addressFromText(in.value(QStringLiteral("NewRemoteHost")).trimmed()),
                                      PortMappingEntry::portFromText(in.value(QStringLiteral("NewExternalPort")).trimmed()),
                                      PortMappingEntry::protocolFromText(in.value(QStringLiteral("NewProtocol"))));
    // No match gives 714 and no out arguments.
    if (index < 0)
        outcome.error = UPnPErrors::NoSuchEntryInArray;
    else
        outcome.out = entryArguments(m_table.entries().at(index), m_clock ? m_clock->seconds() : 0);
    return outcome;
}

UPnPServer::Outcome UPnPServer::addMapping(const QHash<QString, QString> &in, const QHostAddress &requester)
{
    PortMappingEntry entry;
    entry.remoteHost = PortMappingEntry::addressFromText(in.value(QStringLiteral("NewRemoteHost")).trimmed());
    entry.externalPort = PortMappingEntry::portFromText(in.value(QStringLiteral("NewExternalPort")).trimmed());
    entry.protocol = PortMappingEntry::protocolFromText(in.value(QStringLiteral("NewProtocol")));
    entry.internalPort = PortMappingEntry::portFromText(in.value(QStringLiteral("NewInternalPort")).trimmed());
    entry.internalClient = PortMappingEntry::addressFromText(in.value(QStringLiteral("NewInternalClient")).trimmed());
    entry.enabled = PortMappingEntry::enabledFromText(in.value(QStringLiteral("NewEnabled")));
    entry.description = in.value(QStringLiteral("NewPortMappingDescription"));
    // The lease is kept apart from the entry and handed to the table alongside it.
    const quint32 lease = PortMappingEntry::leaseFromText(in.value(QStringLiteral("NewLeaseDuration")).trimmed());
    Outcome outcome;
    // Every add rule belongs to the table; its return value, 0 on success, becomes the fault code,
    // and a successful add has no out arguments.
    outcome.error = m_table.add(entry, lease, requester);
    return outcome;
}

UPnPServer::Outcome UPnPServer::deleteMapping(const QHash<QString, QString> &in, const QHostAddress &requester)
{
    Outcome outcome;
    // The requester goes along with the key, null for the user's own removePort(); the table's
    // code becomes the result, as for add.
    outcome.error = m_table.remove(
        PortMappingEntry::addressFromText(in.value(QStringLiteral("NewRemoteHost")).trimmed()),
        PortMappingEntry::portFromText(in.value(QStringLiteral("NewExternalPort")).trimmed()),
        PortMappingEntry::protocolFromText(in.value(QStringLiteral("NewProtocol"))), requester);
    return outcome;
}
