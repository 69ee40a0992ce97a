/*
 * Lets several easy handles share connections, DNS results and TLS sessions. libcurl calls back to
 * lock and unlock, and each kind of shared data has its own mutex.
 */
#include "core/http/curl_share.hpp"

#include "core/http/curl_support.hpp"

namespace velmora::core {

CurlShare::CurlShare() {
  curlGlobalInit();
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlShare::~CurlShare() {
  // libcurl refuses to free a share that is in use, so attached handles must be cleaned up first.
  curl_share_cleanup(share_);
}

void CurlShare::attach(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
}

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].unlock();
}

}  // namespace velmora::core
