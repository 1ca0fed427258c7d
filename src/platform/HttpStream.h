#pragma once

// Streamed HTTP transfers for long downloads, with curl kept behind an
// implementation: a StreamSession is one worker thread that runs posted work
// in order and, between the work, drives its running StreamTransfers, whose
// callbacks therefore run on that worker too. Every request goes through the
// same request policy as any other (platform/HttpClient.h).

#include "platform/HttpPolicy.h"

#include <QByteArray>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::http {

class StreamSession;

// One GET whose answer goes to the caller's callbacks as it arrives.
class StreamTransfer
{
public:
    struct Callbacks
    {
        // Every header line of every answer, redirect hops and interim
        // answers included; a status line ("HTTP/…") starts a new answer.
        std::function<void(const QByteArray& line)> onHeaderLine;
        // A piece of the final answer's body; false ends the transfer.
        std::function<bool(const char* data, std::size_t length)> onBody;
    };

    // Parses and judges the address as every request does (a refusal is
    // thrown). `rangeFrom` above 0 asks for the rest from that byte.
    StreamTransfer(const QUrl& url, Policy policy, std::int64_t rangeFrom, Callbacks callbacks);
    ~StreamTransfer();
    StreamTransfer(const StreamTransfer&) = delete;
    StreamTransfer& operator=(const StreamTransfer&) = delete;

    // The final answer's HTTP status (0 before any answer).
    long status() const;
    // The final answer's announced body length; -1 when it gave none.
    std::int64_t contentLength() const;
    // For a transfer that ended without the whole answer: throws the request
    // policy's refusal as its rule threw it, else the transport's
    // PlatformError ("Could not load <url>: <reason>").
    [[noreturn]] void throwFailure() const;

private:
    friend class StreamSession;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The owner of a running transfer, told on the session's worker.
class StreamClient
{
public:
    virtual ~StreamClient() = default;
    // The transfer has ended; `answered`: the whole answer arrived (of any
    // status), else StreamTransfer::throwFailure() says why not.
    virtual void transferDone(bool answered) = 0;
    // The session is going away: stop without any callback.
    virtual void abandon() = 0;
};

// Work posted from any thread runs on the worker in order. Invalidation stops
// the worker after the work at hand and drops every outstanding transfer.
class StreamSession
{
public:
    // Throws PlatformError when no session can be made.
    StreamSession();
    ~StreamSession();
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    void post(std::function<void()> work);
    void invalidateAndCancel();
    // Waits for the worker to stop; never from the worker itself.
    void waitUntilFinished();

    // Worker only: runs `transfer` for `client` until it ends or is removed.
    void add(const std::shared_ptr<StreamClient>& client, StreamTransfer& transfer);
    // Worker only. Harmless for a transfer that is not running.
    void remove(StreamTransfer& transfer);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::http
