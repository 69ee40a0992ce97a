#pragma once
// libcurl set-up shared by every transfer of the process.
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>

#include "core/errors/error.hpp"

namespace velmora::core {

// curl_global_init, once per process.
void curlGlobalInit();

struct CurlEasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// A fresh handle with the process-wide defaults (proxy from the standard
// environment variables, which libcurl reads by itself; no signals).
CurlEasy newCurlEasy();

// Maps a failed transfer to an error with the right code: name resolution,
// certificate problems, time-outs and system errors stay recognisable.
// errbuf is the handle's CURLOPT_ERRORBUFFER (may be empty).
Error curlError(CURLcode code, CURL* easy, const char* errbuf);

}  // namespace velmora::core

#include "core/context/context.hpp"

namespace velmora::core {

// Runs the transfer; stops it as soon as ctx is done (a cancellation wakes
// the wait at once) and then reports ctx's error (cancelled or deadline exceeded).
Status curlPerform(CURL* easy, const Context& ctx);

struct CurlDriveResult {
  CURLcode code = CURLE_OK;
  bool interrupted = false;  // stopped because ctx was done or keepGoing said so
};

// Drives one easy handle to its end through a multi handle. Before each wait
// keepGoing (when given) may stop the transfer by returning false, or shorten
// the wait through maxWait so that it is asked again in time.
CurlDriveResult curlDrive(
    CURL* easy, const Context& ctx,
    const std::function<bool(std::chrono::milliseconds& maxWait)>& keepGoing = {});

}  // namespace velmora::core
