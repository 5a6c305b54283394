// Reads the string values of one member name out of a JSON text (a browser's
// bookmarks file) without building the document: enough to list the
// addresses a bookmarks file holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Every string value of a member called `name`, at any depth, decoded to
// UTF-8, in the order they appear. A text that breaks off stops the list
// where it breaks.
std::vector<std::string> JsonStringsNamed(std::string_view json, std::string_view name);

}  // namespace kx
