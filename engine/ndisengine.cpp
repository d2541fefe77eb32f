// SPDX-License-Identifier: GPL-3.0-or-later
// NDISEngine: one engine thread, bound to one driver adapter, deciding every frame it reads.
#include "engine/ndisengine.h"

#include "engine/fragmenter.h"
#include "engine/frameview.h"
#include "platform/threadpriority.h"

#include <QHash>
#include <QtEndian>
#include <cstring>

namespace {

constexpr const char *kDriverName = "TRNWICK";
constexpr int kPurgeIntervalMs = 15000;

QString adapterName(const char *raw)
{
    // The name array may lack a terminator, so its length is bounded by the array size. The prefix
    // is removed so that the name compares with NetworkInterface::name().
    QString name = QString::fromLocal8Bit(raw, int(qstrnlen(raw, PacketDriver::kAdapterNameSize)));
    return name.remove(QLatin1String(PacketDriver::kAdapterNamePrefix), Qt::CaseSensitive);
}

QHash<QString, AdapterBinding> bindingTable(CNdisApi &driver)
{
    QHash<QString, AdapterBinding> table;
    auto list = std::make_unique<PacketDriver::AdapterList>();
    // The list is zeroed so that fields the driver leaves unset read as zero.
    std::memset(list.get(), 0, sizeof *list);
    if (!driver.getAdapterList(*list))
        return table;
    // The count the driver reports is capped at the array size, so the loop never indexes past it.
    const quint32 count = qMin<quint32>(list->count, PacketDriver::kMaxAdapters);
    for (quint32 i = 0; i < count; ++i) {
        AdapterBinding binding;
        binding.handle = list->handles[i];
        std::memcpy(binding.mac.data(), list->macs[i], PacketDriver::kMacSize);
        binding.mtu = list->mtus[i];
        // If two adapters share a name, the later one replaces the earlier.
        table.insert(adapterName(list->names[i]), binding);
    }
    return table;
}

quint32 networkOrder(const QHostAddress &address)
{
    // A non-IPv4 address yields 0 from toIPv4Address().
    return qToBigEndian(address.toIPv4Address());
}

// Polling is off unless TARNWICK_ENGINE_POLL_US names a limit in microseconds.
PollWindow::Duration pollLimit()
{
    bool ok = false;
    const int us = qEnvironmentVariableIntValue("TARNWICK_ENGINE_POLL_US", &ok);
    // A value of 250 gives a 250 µs window, and 50000 is capped at 10 ms. An unset, unparsable,
    // zero or negative value gives a zero window, so the thread goes straight to its wait.
    return ok && us > 0 ? PollWindow::Duration(std::chrono::microseconds(qMin(us, 10000))) : PollWindow::Duration::zero();
}

} // namespace

NDISEngine::NDISEngine(int mode, const QHostAddress &ownAddress, const QHostAddress &otherAddress,
                       const NetworkInterface &ownInterface, const NetworkInterface &otherInterface,
                       int direction, ARPTable *users, ARPProxy *proxy, NATService *translator,
                       UpTime *clock, ForwarderFactory forwarders)
    : m_mode(mode)
    , m_ownAddress(ownAddress)
    , m_otherAddress(otherAddress)
    , m_ownInterface(ownInterface)
    , m_otherInterface(otherInterface)
    , m_direction(direction)
    , m_users(users)
    , m_proxy(proxy)
    , m_translator(translator)
    , m_clock(clock)
    , m_forwarders(std::move(forwarders))
    , m_driver(kDriverName)
    , m_reassembler(clock)
    , m_pollWindow(pollLimit())
    , m_buffers(new PacketBuffer[2])
{
    connect(&m_purgeTimer, &QTimer::timeout, this, &NDISEngine::timeout);
    m_purgeTimer.setSingleShot(true);
    // Single-shot: each timeout() re-arms it with the interval the reassembler's purge returns.
    m_purgeTimer.start(kPurgeIntervalMs);
}

NDISEngine::~NDISEngine()
{
    m_purgeTimer.stop();
    // Signals and joins the thread, so destroying a running engine stops it first.
    requestStop();
    wait();
}

void NDISEngine::requestStop()
{
    m_stopEvent.set();
}

void NDISEngine::reportSetUp(bool ready)
{
    // The result is stored before the event is set, so a waiter woken by the event reads it.
    m_ready = ready;
    m_setUpEvent.set();
}

bool NDISEngine::waitUntilSetUp(int timeoutMs) const
{
    // False both on a timeout and on a failed set-up.
    return m_setUpEvent.wait(timeoutMs) && m_ready;
}

quint32 NDISEngine::adapterMode(int mode, int direction, int ownKind)
{
    using namespace PacketDriver;
    // Bridge mode takes frames both from the stack and from the wire, with an extra flag on
    // Ethernet. In router mode only direction 1 (the private engine, as EnginePair numbers them)
    // also takes frames from the stack.
    if (mode == 1)
        return ownKind == NetworkInterface::Ethernet ? ModeFromStack | ModeFromWire | ModeBridgeExtra
                                                     : ModeFromStack | ModeFromWire;
    return direction == 1 ? ModeFromStack | ModeFromWire : ModeFromWire;
}

quint32 NDISEngine::receiveFilter(int mode, int ownKind)
{
    using namespace PacketDriver;
    // Only a bridged Ethernet adapter listens promiscuously, so that frames addressed to other
    // stations on the joined segment reach the engine.
    return mode == 1 && ownKind == NetworkInterface::Ethernet ? FilterPromiscuous : FilterNormal;
}

bool NDISEngine::bind()
{
    const QHash<QString, AdapterBinding> table = bindingTable(m_driver);
    const auto own = table.constFind(m_ownInterface.name());
    const auto other = table.constFind(m_otherInterface.name());
    // Both adapters must be present, because forwarders send to the other one as well.
    if (own == table.cend() || other == table.cend())
        return false;
    m_own = *own;
    m_other = *other;
    m_own.address = networkOrder(m_ownAddress);
    m_other.address = networkOrder(m_otherAddress);
    return true;
}

void NDISEngine::run()
{
    // Nothing has touched the adapter yet, so there is nothing to undo with shutdown().
    if (!bind() || !m_stopEvent.isValid() || !m_packetEvent.isValid()) {
        reportSetUp(false);
        return;
    }
    // Each frame waits for this thread to be woken: on a busy machine it must not queue
    // behind ordinary work. Without the privilege it keeps the ordinary priority.
    raiseCurrentThreadPriority();
    const int ownKind = m_ownInterface.type();
    std::memset(m_buffers.get(), 0, 2 * sizeof(PacketBuffer));
    // Frames are read from the own adapter into buffer 0; m_copy sends through the other adapter
    // from buffer 1.
    m_read = PacketRequest{m_own.handle, &m_buffers[0]};
    m_copy = PacketRequest{m_other.handle, &m_buffers[1]};

    ForwarderContext context;
    context.mode = m_mode;
    context.direction = m_direction;
    context.ownKind = ownKind;
    context.otherKind = m_otherInterface.type();
    context.own = m_own;
    context.other = m_other;
    context.sender = this;
    context.copy = &m_copy;
    context.reassembler = &m_reassembler;
    context.users = m_users;
    context.proxy = m_proxy;
    context.translator = m_translator;
    context.clock = m_clock;
    // Built after bind(), so the context carries both adapters' handles, addresses and MTUs. The
    // forwarder lives until run() returns.
    const std::unique_ptr<Forwarder> forwarder = m_forwarders(context);

    // A partly applied set-up is undone by shutdown() before the failure is reported.
    if (!setUpAdapter()) {
        shutdown();
        reportSetUp(false);
        return;
    }
    // This releases EnginePair::start(), which waits in waitUntilSetUp().
    reportSetUp(true);

    for (;;) {
        const Clock::time_point emptyAt = Clock::now();
        // With a zero window the deadline has already passed, so poll() returns false at once and
        // the thread blocks on the events.
        if (!poll(*forwarder, emptyAt + m_pollWindow.window())) {
            // Any result other than the packet event (the stop event or a failed wait) ends the
            // loop.
            if (WaitEvent::waitAny(m_stopEvent, m_packetEvent) != WaitEvent::SecondSignalled)
                break;
            m_packetEvent.reset();
        }
        // The time from an empty queue until this frame is passed to the poll window.
        m_pollWindow.observe(Clock::now() - emptyAt);
        drain(*forwarder);
    }
    // Reached only when the loop ends; the adapter is detached on the way out.
    shutdown();
}

bool NDISEngine::setUpAdapter()
{
    const int ownKind = m_ownInterface.type();
    return m_driver.setPacketEvent(m_own.handle, m_packetEvent.nativeHandle())
        && m_driver.setPacketFilter(m_own.handle, receiveFilter(m_mode, ownKind))
        && m_driver.setAdapterMode(m_own.handle, adapterMode(m_mode, m_direction, ownKind));
}

// Resetting before the drain loses nothing: whatever is queued after the last empty read
// keeps the event signalled through the driver's tie to the queue.
void NDISEngine::drain(Forwarder &forwarder)
{
    while (m_driver.readPacket(m_read))
        forwarder.handle(m_read);
}

// Reads the empty queue again until a frame comes (handled, true) or `until` passes (false),
// giving the processor to any other ready thread between looks. A read never blocks, and
// the packet event stays signalled for anything queued after the last look.
bool NDISEngine::poll(Forwarder &forwarder, Clock::time_point until)
{
    while (Clock::now() < until) {
        if (m_driver.readPacket(m_read)) {
            forwarder.handle(m_read);
            return true;
        }
        QThread::yieldCurrentThread();
    }
    return false;
}

void NDISEngine::shutdown()
{
    // First the event is detached and the adapter mode turned off, so the driver stops queueing;
    // only then is what is already queued flushed.
    m_driver.setPacketEvent(m_own.handle, kNullEventHandle);
    m_driver.setAdapterMode(m_own.handle, PacketDriver::ModeOff);
    m_driver.flushAdapterQueue(m_own.handle);
}

void NDISEngine::timeout()
{
    // The reassembler's purge result is the delay in milliseconds until the next purge.
    m_purgeTimer.start(m_reassembler.purge());
}

void NDISEngine::send(PacketRequest &request, SendRoute route, AdapterHandle adapter,
                      const IPv4View *packet)
{
    // Same keeps the direction the frame was read with. Any other route overwrites it, and
    // sendFrame() chooses between wire and stack by that field.
    if (route != SendRoute::Same)
        request.buffer->direction = quint32(route);
    const AdapterHandle original = request.adapter;
    // Adapter 0 means the request's own adapter. The original is restored after sending, so m_read
    // and m_copy stay bound to their adapters.
    if (adapter != 0)
        request.adapter = adapter;
    if (packet)
        sendFragments(request, *packet);
    else
        sendFrame(request);
    request.adapter = original;
}

void NDISEngine::sendFragments(PacketRequest &request, const IPv4View &packet)
{
    // Fragments are cut to the MTU of the adapter the request now targets.
    const std::size_t mtu = request.adapter == m_own.handle ? m_own.mtu : m_other.mtu;
    Fragmenter fragments(packet, mtu);
    while (fragments.next(*request.buffer))
        sendFrame(request);
}

void NDISEngine::sendFrame(const PacketRequest &request)
{
    // A frame marked as coming from the stack goes out to the adapter; any other frame goes up to
    // the host's stack.
    if (request.buffer->direction == PacketFromStack)
        m_driver.sendPacketToAdapter(request);
    else
        m_driver.sendPacketToStack(request);
}

QList<NetworkInterface> NDISEngine::boundInterfaces()
{
    // Opens its own driver handle, so this works with no engine running.
    CNdisApi driver(kDriverName);
    auto list = std::make_unique<PacketDriver::AdapterList>();
    std::memset(list.get(), 0, sizeof *list);
    QList<NetworkInterface> bound;
    if (!driver.getAdapterList(*list))
        return bound;
    const QList<NetworkInterface> host = NetworkInterface::interfaces(255);
    const quint32 count = qMin<quint32>(list->count, PacketDriver::kMaxAdapters);
    for (quint32 i = 0; i < count; ++i) {
        const NetworkInterface match = NetworkInterface::findByName(adapterName(list->names[i]), host);
        // Adapters that match no host interface by name are left out.
        if (match.isValid())
            bound.append(match);
    }
    return bound;
}
