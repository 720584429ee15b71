// The texts the module manager and the registries write to the event log and
// show on the console, with their |__zuv...__| placeholders. Pure functions.
#pragma once

#include "core/text_piece.h"
#include "core/zuv_string.h"

namespace zuv {

inline constexpr const char* kModuleNamePlaceholder = "|__zuvModuleName__|";
inline constexpr const char* kModuleVersionPlaceholder = "|__zuvModuleVersion__|";
inline constexpr const char* kModuleAuthorPlaceholder = "|__zuvModuleAuthor__|";
inline constexpr const char* kTagNamePlaceholder = "|__zuvTagName__|";
inline constexpr const char* kTagOptionsPlaceholder = "|__zuvTagProcessingOptions__|";

inline constexpr const char* kLoadedModuleMessage =
    "Loaded Module \"|__zuvModuleName__| |__zuvModuleVersion__|\" (|__zuvModuleAuthor__|).";
inline constexpr const char* kIgnoringModuleMessage = "Ignoring Module \"|__zuvModuleName__|\".";
inline constexpr const char* kRegisteredTagMessage =
    "The module \"|__zuvModuleName__| |__zuvModuleVersion__|\" has registered its response to the "
    "<|__zuvTagName__|> tag with the options |__zuvTagProcessingOptions__|.";
inline constexpr const char* kUnregisteredTagMessage =
    "The module \"|__zuvModuleName__| |__zuvModuleVersion__|\" has unregistered its response to the "
    "<|__zuvTagName__|> tag.";

// Replaces every occurrence of placeholder (letter case ignored) by value.
void ReplacePlaceholder(ZUVString* text, TextPiece placeholder, const ZUVString& value);

}  // namespace zuv
