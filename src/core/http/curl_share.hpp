#pragma once
// A connection cache shared by the transfers of one component, so that
// requests to the same host reuse connections.
#include <curl/curl.h>

#include <mutex>

namespace velmora::core {

class CurlShare {
 public:
  CurlShare();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  // Makes easy use the shared connection and DNS caches.
  void attach(CURL* easy);

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);
  CURLSH* share_;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
};

}  // namespace velmora::core
