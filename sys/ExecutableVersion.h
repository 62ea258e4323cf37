// The file version text of an executable program.
//
// Windows PE files carry it in their version resource: the translation listed
// under "\VarFileInfo\Translation" (when it is exactly one) selects the string
// table, else the user's default language with code page 04B0; the text is that
// table's "FileVersion". ELF files carry it as the "version" field of the JSON
// package-metadata note (owner "FDO", type 0xcafe1a7e, usually in the section
// ".note.package"). Any thread; no state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sys {

// The version text of the program at path in UTF-8; empty when the path is empty,
// the file is missing or unreadable, or it carries no version.
std::string executableFileVersion(std::string_view path);

// The same for a program image already in memory. defaultLanguage stands in for
// the user's language when a PE file lists no single translation.
std::string fileVersionFromImage(std::span<const uint8_t> image, uint16_t defaultLanguage);

// The user's default language as a Windows language identifier, derived from the
// locale settings (LC_ALL, LC_MESSAGES, LANG); 0x0409 (English, United States)
// when they name no language known here.
uint16_t userDefaultLanguageId();

}  // namespace sys
