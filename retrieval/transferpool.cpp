#include "transferpool.h"

#include <QSocketNotifier>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace {
CURLM* multiOf(void* p)
{
    return static_cast<CURLM*>(p);
}
} // namespace

TransferPool::TransferPool(QObject* parent) : QObject(parent)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_multi = curl_multi_init();
    if (!m_multi)
        qFatal("libcurl could not be set up");
    CURLM* multi = multiOf(m_multi);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &TransferPool::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &TransferPool::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    // Counted by the host connected to, redirects followed, not by the address asked for.
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(MaximumPerHost));
    m_curlTimer.setSingleShot(true);
    connect(&m_curlTimer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

TransferPool::~TransferPool()
{
    const QList<void*> easies = m_clients.keys();
    for (void* easy : easies)
        remove(easy);
    curl_multi_cleanup(multiOf(m_multi));
    for (const Watch& watch : std::as_const(m_watches)) {
        delete watch.read;
        delete watch.write;
    }
    m_unwatched.purge();
}

void TransferPool::add(void* easy, Client* client)
{
    m_clients.insert(easy, client);
    // Sets curl's timer; the transfer then goes on from the event loop.
    curl_multi_add_handle(multiOf(m_multi), static_cast<CURL*>(easy));
}

void TransferPool::remove(void* easy)
{
    if (m_clients.remove(easy))
        curl_multi_remove_handle(multiOf(m_multi), static_cast<CURL*>(easy));
}

int TransferPool::onSocket(void* easy, int socket, int what, void* self, void*)
{
    try {
        static_cast<TransferPool*>(self)->watch(easy, socket, what);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1; // no exception may cross libcurl; the transfers fail, out of memory
    }
}

void TransferPool::watch(void* easy, int socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        unwatch(socket);
        return;
    }
    Watch& entry = m_watches[socket];
    entry.easy = easy;
    const auto notifier = [this, socket](QSocketNotifier::Type type, int events) {
        auto* n = new QSocketNotifier(socket, type, this);
        connect(n, &QSocketNotifier::activated, this,
                [this, socket, events] { act(socket, events); });
        return n;
    };
    if ((what & CURL_POLL_IN) && !entry.read)
        entry.read = notifier(QSocketNotifier::Read, CURL_CSELECT_IN);
    if ((what & CURL_POLL_OUT) && !entry.write)
        entry.write = notifier(QSocketNotifier::Write, CURL_CSELECT_OUT);
    if (entry.read)
        entry.read->setEnabled(what & CURL_POLL_IN);
    if (entry.write)
        entry.write->setEnabled(what & CURL_POLL_OUT);
}

void TransferPool::unwatch(int socket)
{
    const Watch watch = m_watches.take(socket);
    // Possibly called from inside one of these notifiers' own signal: they go on the next pass
    // of the event loop, a nested one included (where a deferred deletion would wait).
    for (QSocketNotifier* n : {watch.read, watch.write}) {
        if (n) {
            n->setEnabled(false);
            m_unwatched.add(std::unique_ptr<QObject>(n));
        }
    }
}

int TransferPool::onTimer(void*, long timeoutMs, void* self)
{
    auto* t = static_cast<TransferPool*>(self);
    if (timeoutMs < 0)
        t->m_curlTimer.stop();
    else
        t->m_curlTimer.start(int(std::min<long>(timeoutMs, 1 << 30)));
    return 0;
}

void TransferPool::act(int socket, int events)
{
    if (events & CURL_CSELECT_IN) {
        const auto watch = m_watches.constFind(socket);
        if (watch != m_watches.constEnd()) {
            if (Client* client = m_clients.value(watch->easy))
                client->connectionReadable();
        }
    }
    int running = 0;
    curl_multi_socket_action(multiOf(m_multi), curl_socket_t(socket), events, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multiOf(m_multi), &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // Taken out before its owner hears of it, which may add it again (a redirect) or
        // remove others.
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        Client* client = m_clients.take(easy);
        curl_multi_remove_handle(multiOf(m_multi), easy);
        if (client)
            client->transferDone(code);
    }
}
