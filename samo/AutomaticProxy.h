#pragma once

#include "core/Wait.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Automatic proxy configuration as Windows hands it out: the PAC file the
// user's settings name, or the one WPAD finds when "Automatically detect
// settings" is on. WinHTTP evaluates it (WinHttpGetProxyForUrl), which blocks
// for as long as the download and the script take; it runs on a short-lived
// thread of its own while the caller waits through `wait` (the window paints,
// a stop is taken), for at most `bound`.
//
// The proxy for `url` ("host:port", empty for DIRECT), or nothing when no
// automatic configuration applies: none is set, it failed, it did not answer
// within `bound`, or the system is not Windows. The caller then goes by the
// proxy settings made by hand, as Windows does.
std::optional<std::string> automaticProxy(Wait& wait, const std::string& url,
                                          std::chrono::milliseconds bound);

// The proxy a PAC answer or WinHTTP's proxy list names first: "PROXY a:1;
// DIRECT" and "a:1;b:2" give "a:1", "DIRECT" gives "" (straight to the
// server); entries of another kind ("SOCKS a:1") are passed over. Only the
// first usable entry is taken: the client does not fail over.
std::string firstProxyOf(std::string_view list);
