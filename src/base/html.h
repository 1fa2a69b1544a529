// Escaping of text for HTML and XML. escape() serves every context (element
// content, attribute values in either quote); the others are the forms some
// output was fixed in, named for what they write differently.
#pragma once

#include <string>
#include <string_view>

namespace tv::html {

// & < > " ' as &amp; &lt; &gt; &#34; &#39;.
void appendEscaped(std::string& out, std::string_view s);
std::string escape(std::string_view s);

// As appendEscaped, and NUL as U+FFFD (what an HTML parser reads a NUL in
// text as anyway).
void appendEscapedReplacingNUL(std::string& out, std::string_view s);

// Element content and double-quoted attribute values: & < > " as &amp; &lt;
// &gt; &quot;; the apostrophe stays.
std::string escapeDoubleQuoted(std::string_view s);

// Element content only: & < > as &amp; &lt; &gt;; both quotes stay.
std::string escapeText(std::string_view s);

// Double-quoted attribute values only: & " as &amp; &quot;; < > ' stay.
std::string escapeAttribute(std::string_view s);

// XML's five predefined entities: & < > " ' as &amp; &lt; &gt; &quot; &apos;.
std::string escapeXML(std::string_view s);

}  // namespace tv::html
