// URL escaping and parsing (RFC 3986 rules as web servers apply them):
// query components escape a space as "+", path segments as "%20"; paths
// are cleaned lexically; a minimal absolute/relative URL parser.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tv::url {

// Escapes s for use inside a query component ("a b&c" -> "a+b%26c").
std::string queryEscape(std::string_view s);
// Escapes s for use as one path segment ("a b/c" -> "a%20b%2Fc").
std::string pathEscape(std::string_view s);
// Escapes a whole path: segments as pathEscape, but "/" and the sub-delimiters
// that need no escaping in a path are kept ("/a b/c" -> "/a%20b/c").
std::string escapePath(std::string_view path);

// Percent-decoding. queryUnescape turns "+" into a space, pathUnescape keeps
// it. Both fail (false, out untouched) on a "%" without two hex digits.
bool queryUnescape(std::string_view s, std::string& out);
bool pathUnescape(std::string_view s, std::string& out);

// Lexical path cleaning: repeated slashes collapse, "." elements go, ".."
// removes the element before it and never climbs above the root, no trailing
// slash; "" becomes ".".
std::string cleanPath(std::string_view p);

// The raw form of a request path worth keeping: "" when sent is exactly the
// standard escaping of decoded (escapePath), else sent itself.
std::string rawPathFor(std::string_view decoded, std::string_view sent);
// True when s holds only characters valid in an escaped path.
bool validEncodedPath(std::string_view s);

// True when s holds a control byte (0x00-0x1F) or DEL.
bool hasControlByte(std::string_view s);

// Query parsing: pairs split at "&"; a pair holding ";" or a bad escape is
// skipped; keys and values are query-unescaped; fn(key, value) is called for
// each pair in order.
void parseQuery(std::string_view query, const std::function<void(std::string&& key, std::string&& value)>& fn);

// Escapes bytes >= 0x80 as %XX (for Location headers).
std::string hexEscapeNonASCII(std::string_view s);

struct URL {
  std::string scheme;        // lower-cased, without ":"
  std::string opaque;        // "mailto:x" -> "x" (no "//" and no leading "/")
  std::string userinfo;      // as sent, escaped
  std::string host;          // "host" or "host:port" or "[v6]:port"
  std::string path;          // decoded
  std::string rawPath;       // as for rawPathFor
  std::string rawQuery;      // without "?"
  std::string fragment;      // decoded, without "#"
  std::string rawFragment;   // the fragment as sent (escapes kept)
  bool forceQuery = false;   // a "?" with nothing after it
  bool hasUserinfo = false;  // an "@" in the authority, even with nothing before it
  bool hasFragment = false;  // a "#", even with nothing after it

  // The path in escaped form (rawPath when it is a valid encoding of path).
  std::string escapedPath() const;
  // Reassembles the URL.
  std::string string() const;
};

// Parses an absolute URL or a relative reference. Fails on control bytes,
// bad escapes, a missing scheme before ":" ("://x"), a character that has
// no place in a host, and a bad port.
bool parse(std::string_view text, URL& out);

}  // namespace tv::url
