#include "sys/Locale.h"

#include <locale.h>

namespace sys {
namespace {

// Created once and kept for the process's life: every thread may use it.
locale_t utf8Locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

ScopedUtf8Locale::ScopedUtf8Locale() {
  locale_t loc = utf8Locale();
  if (loc != static_cast<locale_t>(0)) previous_ = uselocale(loc);
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
  if (previous_ != nullptr) uselocale(static_cast<locale_t>(previous_));
}

}  // namespace sys
