/*
 * Keeps two strings made on first use: the fixed built-in base, and the current one, which starts
 * as its copy.
 */
#include "core/cloud/api_base.hpp"

#include <cstdlib>

#ifndef VELMORA_DEFAULT_API_BASE
#error "VELMORA_DEFAULT_API_BASE is a build setting"
#endif

namespace velmora::core {

namespace {
std::string& current() {
  static std::string base = defaultAPIBase();
  return base;
}
}  // namespace

const std::string& defaultAPIBase() {
  static const std::string base = VELMORA_DEFAULT_API_BASE;
  return base;
}

const std::string& apiBase() {
  return current();
}

void applyAPIBaseFromEnvironment() {
  const char* v = std::getenv("VELMORA_API_BASE");
  if (v && *v) current() = v;
}

void setAPIBase(std::string base) {
  // Assigns in place, so references already returned by apiBase() see the new value.
  current() = std::move(base);
}

}  // namespace velmora::core
