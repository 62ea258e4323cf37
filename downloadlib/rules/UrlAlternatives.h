// One rule for the alternatives of a list line's URL text ("u1|u2"), shared by
// the direct route's plans, the size checks and the local engine: the text is
// split at every "|", the white space around each piece is trimmed and empty
// pieces are dropped, so "a | b" and "a|b" name the same two URLs on every
// route. Pieces stay as written (unencoded); each route encodes when it writes
// a request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The alternatives in order; none for a text without any.
std::vector<std::string> splitUrlAlternatives(std::string_view urlText);
