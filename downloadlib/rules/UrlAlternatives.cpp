/*
 * Cuts a text at each bar, consuming it from the front until none is left.
 */
#include "downloadlib/rules/UrlAlternatives.h"

#include "sys/Text.h"

std::vector<std::string> splitUrlAlternatives(std::string_view urlText) {
  std::vector<std::string> out;
  for (;;) {
    const size_t bar = urlText.find('|');
    // Without a bar, npos takes the whole rest.
    const std::string_view piece = sys::trimmed(urlText.substr(0, bar));
    if (!piece.empty()) out.emplace_back(piece);
    if (bar == std::string_view::npos) return out;
    urlText.remove_prefix(bar + 1);
  }
}
