#pragma once

#include <string>

// What an error text may show of a URL: never its user and password. The
// base URL, a Location header, a proxy's URL and libcurl's own texts may hold
// them.

// A URL without its user and password. One without a scheme is read as
// samoUrl() reads a base URL, host first.
std::string urlWithoutUserinfo(std::string url);

// A message with the user and password of every URL in it removed.
std::string textWithoutUserinfo(std::string text);
