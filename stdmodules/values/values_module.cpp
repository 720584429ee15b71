// The values module (TagValues.so): values of the request and of the page,
// their encodings, and included files.
//   <zuvGet scope="query" name="q" default="..." encode="html">
//   <zuvGet scope="query" index="1" part="name">   (the first argument's name)
//   <zuvSet name="v" value="...">   or   <zuvSet name="v">body</zuvSet>
//   <zuvEncode encode="url" value="...">   or   <zuvEncode>body</zuvEncode>
//   <zuvIncludeFile virtual="/inc/head.html">   <zuvIncludeFile file="part.html">
// An included file's text becomes the tag's output, which the engine scans
// and processes in place. A file path is relative to the file that holds
// the tag (the page, or an included file); the URL folders of the files
// being included are kept in the page variable zuv:include.stack, and the
// internal tag zuvIncludeDone, written after each included text, pops it.
// Paths are confined to the request's region by the server's resolver.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../common/encoding.h"
#include "../common/module_entry.h"
#include "../common/service_text.h"
#include "../common/tag_call.h"
#include "../common/value_source.h"
#include "include_cache.h"

namespace zuvstd {
namespace {

constexpr size_t kMaxIncludeDepth = 64;
constexpr off_t kMaxIncludeSize = 4 * 1024 * 1024;
const char kStackVariable[] = "zuv:include.stack";
const char kIncludeEnd[] = "<zuvIncludeDone>";

// The values stay in buffers on the stack and a value that its encoding
// leaves as it is goes out without a copy: a zuvGet costs its service calls
// and little more.
ZUVResultCode Get(const TagCall& call, const std::string& tag) {
  Scope scope;
  ServiceText name;
  Encoding encoding;
  ZUVResultCode result = ReadScopeAndName(call, tag, &scope, &name);
  if (result != ZUV_OK) return result;
  if ((result = ReadEncoding(call, tag, &encoding)) != ZUV_OK) return result;
  if (encoding == Encoding::kNone && IsClientScope(scope)) {
    return call.Fail(ZUV_RESULT_NOT_AUTHORIZED,
                     "The " + tag + " tag has the attribute encode=\"none\" on a value the client sent (scope \"" +
                         HtmlEscape(Lower(*call.Attribute("scope"))) + "\"); such a value is always encoded.",
                     "Remove the encode attribute (html is the default) or use encode=\"attr\", \"url\" or \"js\".");
  }
  if (name.empty()) {
    std::optional<std::string> value = LookUpIndexed(call, tag, scope, &result);
    if (result != ZUV_OK) return result;
    if (value && !value->empty()) {
      WriteEncoded(call, encoding, *value);
      return ZUV_OK;
    }
  } else {
    ServiceText value;
    bool found = LookUp(call, tag, scope, name.view(), &value, &result);
    if (result != ZUV_OK) return result;
    if (found && !value.empty()) {
      WriteEncoded(call, encoding, value.view());
      return ZUV_OK;
    }
  }
  ServiceText fallback;
  if (call.ReadAttribute("default", &fallback)) WriteEncoded(call, encoding, fallback.view());
  return ZUV_OK;
}

ZUVResultCode Set(const TagCall& call, const std::string& tag) {
  std::optional<std::string> name = call.Attribute("name");
  if (!name || name->empty()) {
    return call.Fail(ZUV_RESULT_INVALID_FORMAT, "The " + tag + " tag has no name attribute.",
                     "Add name=\"...\" with the name of the page variable to set.");
  }
  if (IsReservedName(*name)) {
    return call.Fail(ZUV_RESULT_NOT_AUTHORIZED,
                     "The " + tag + " tag names the page variable \"" + HtmlEscape(*name) +
                         "\"; names beginning with zuv: are reserved.",
                     "Choose a page variable name that does not begin with zuv:.");
  }
  std::optional<std::string> value = call.Attribute("value");
  if (!value) value = call.Body();
  if (!call.SetPageVariable(*name, *value)) {
    return call.Fail(ZUV_RESULT_OPERATION_FAILED,
                     "The " + tag + " tag could not set the page variable \"" + HtmlEscape(*name) + "\".",
                     "Check the name of the page variable.");
  }
  return ZUV_OK;
}

ZUVResultCode EncodeTag(const TagCall& call, const std::string& tag) {
  Encoding encoding;
  ZUVResultCode result = ReadEncoding(call, tag, &encoding);
  if (result != ZUV_OK) return result;
  std::optional<std::string> value = call.Attribute("value");
  if (!value) value = call.Body();
  call.Write(Encode(encoding, *value));
  return ZUV_OK;
}

// Maps a page-relative path or a URL path ("/...") to the physical path,
// inside the request's region only; the server explains a refusal.
ZUVResultCode Resolve(const TagCall& call, const std::string& path, std::string* physical) {
  // A buffer on the stack fits the usual path; a longer answer is asked for
  // again in one of the size the server names.
  char local[4096];
  std::vector<char> heap;
  char* buffer = local;
  uint32_t capacity = sizeof local;
  if (path.size() + 1 > capacity) {
    heap.resize(path.size() + 4096);
    buffer = heap.data();
    capacity = uint32_t(heap.size());
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = '\0';
    uint32_t size = capacity;
    ZUVResultCode result = call.Service(ZUV_SEL_RESOLVE_RELATIVE, buffer, &size);
    if (result == ZUV_OK) {
      physical->assign(buffer, size);
      return ZUV_OK;
    }
    if (result != ZUV_RESULT_BUFFER_TOO_SMALL) return result;
    heap.resize(size > path.size() + 1 ? size : path.size() + 1);
    buffer = heap.data();
    capacity = uint32_t(heap.size());
  }
  return ZUV_RESULT_BUFFER_TOO_SMALL;
}

// The URL folder of the page (the script's folder, ending with "/").
std::string PageFolder(const TagCall& call) {
  std::string script = call.Cgi("SCRIPT_NAME");
  size_t slash = script.rfind('/');
  return slash == std::string::npos ? "/" : script.substr(0, slash + 1);
}

// Resolves "." and ".." pieces of a URL path beginning with "/"; false when
// a ".." would leave the web root.
bool Normalize(const std::string& path, std::string* out) {
  std::vector<std::string> pieces;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string piece = path.substr(start, end - start);
    if (piece == "..") {
      if (pieces.empty()) return false;
      pieces.pop_back();
    } else if (piece != "." && !(piece.empty() && end < path.size())) {
      pieces.push_back(piece);
    }
    start = end + 1;
  }
  out->clear();
  for (const std::string& piece : pieces) *out += "/" + piece;
  if (out->empty()) *out = "/";
  return true;
}

// The stack of the URL folders of the files being included, one line each;
// a file path is relative to the innermost. The pieces point into *text.
std::vector<std::string_view> IncludeStack(const TagCall& call, ServiceText* text) {
  std::vector<std::string_view> stack;
  if (!call.ReadNamed(ZUV_SEL_GET_PAGE_VARIABLE, kStackVariable, text)) return stack;
  std::string_view rest = text->view();
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    stack.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return stack;
}

void StoreStack(const TagCall& call, const std::vector<std::string_view>& stack) {
  std::string text;
  for (std::string_view folder : stack) {
    if (!text.empty()) text += '\n';
    text += folder;
  }
  call.SetPageVariable(kStackVariable, text);
}

ZUVResultCode IncludeFile(const TagCall& call, const std::string& tag) {
  ServiceText virtualText, fileText;
  const bool isVirtual = call.ReadAttribute("virtual", &virtualText);
  const bool isFile = call.ReadAttribute("file", &fileText);
  if (isVirtual == isFile) {
    return call.Fail(ZUV_RESULT_INVALID_FORMAT,
                     "The " + tag + " tag needs exactly one of the attributes virtual and file.",
                     "Write virtual=\"/path/from/the/web/root\" or file=\"path/relative/to/the/page\".");
  }
  const std::string path(isVirtual ? virtualText.view() : fileText.view());
  bool controls = false;
  for (unsigned char c : path) controls |= c < 0x20;
  if (path.empty() || controls || (isVirtual && path[0] != '/') || (isFile && path[0] == '/')) {
    return call.Fail(ZUV_RESULT_INVALID,
                     "The " + tag + " tag has the path \"" + HtmlEscape(path) + "\", which does not fit its attribute.",
                     "A virtual path begins with \"/\"; a file path is relative to the including file and does not.");
  }
  ServiceText stackText;
  std::vector<std::string_view> stack = IncludeStack(call, &stackText);
  if (stack.size() >= kMaxIncludeDepth) {
    call.Log("Includes nested more than " + std::to_string(kMaxIncludeDepth) + " deep at \"" + path + "\".",
             ZUV_LOG_WARNING);
    return call.Fail(ZUV_RESULT_INFINITE_LOOP, "The code being processed led to an infinite loop condition.",
                     "Check the page for ZUV tags such as &lt;zuvIncludeFile&gt; and &lt;zuvGet&gt; that can lead "
                     "to infinite loop conditions.  One example is &lt;zuvIncludeFile&gt; including a file that "
                     "then includes itself.");
  }
  auto notFound = [&] {
    return call.Fail(ZUV_RESULT_NOT_FOUND,
                     "The file \"" + HtmlEscape(path) + "\" cannot be found or you are not authorized to access it.",
                     "Make sure the file exists and that you are authorized to access it.");
  };
  std::string url;
  if (!Normalize(isVirtual ? path : (stack.empty() ? PageFolder(call) : std::string(stack.back())) + path, &url)) {
    return notFound();
  }
  std::string physical;
  ZUVResultCode result = Resolve(call, url, &physical);
  if (result != ZUV_OK) {
    if (result == ZUV_RESULT_NOT_AUTHORIZED) return result;  // the server has explained it
    return call.Fail(result, "The " + tag + " tag could not resolve the path \"" + HtmlEscape(path) + "\".",
                     "Check the path.");
  }
  const std::string folder = url.substr(0, url.rfind('/') + 1);
  // The text of a file read before and unchanged since comes from the
  // thread's cache without an open: whatever changes the file's bytes, its
  // permissions or the file the path names also changes its size, times or
  // inode, which the kept text is checked against.
  IncludeCache* cache = IncludeCache::ForThisThread();
  struct stat facts;
  if (cache != nullptr && stat(physical.c_str(), &facts) == 0 && S_ISREG(facts.st_mode)) {
    if (const std::string* kept = cache->Find(physical, facts)) {
      stack.push_back(folder);
      StoreStack(call, stack);
      call.Write(*kept);
      return ZUV_OK;
    }
  }
  // Opened without waiting (a FIFO would block the request until a writer
  // came) and used only when it is a regular file.
  struct timespec readStart;
  clock_gettime(CLOCK_REALTIME, &readStart);
  int descriptor = open(physical.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return notFound();
  if (fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    close(descriptor);
    return notFound();
  }
  stack.push_back(folder);
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  FILE* file = fdopen(descriptor, "rb");
  if (file == nullptr) {
    close(descriptor);
    return notFound();
  }
  if (facts.st_size > kMaxIncludeSize) {
    std::fclose(file);
    return call.Fail(ZUV_RESULT_INVALID,
                     "The file \"" + HtmlEscape(path) + "\" is larger than " +
                         std::to_string(kMaxIncludeSize / (1024 * 1024)) + " MiB and is not included.",
                     "Include a smaller file.");
  }
  // The text is the file's bytes and the tag that ends the include.
  std::string text(size_t(facts.st_size) + sizeof kIncludeEnd - 1, '\0');
  size_t read = std::fread(text.data(), 1, size_t(facts.st_size), file);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    call.Log("The file \"" + physical + "\" could not be read for an include.", ZUV_LOG_WARNING);
    return notFound();
  }
  text.resize(read);
  text += kIncludeEnd;
  StoreStack(call, stack);
  call.Write(text);
  if (cache != nullptr && read == size_t(facts.st_size)) cache->Store(physical, facts, readStart, text);
  return ZUV_OK;
}

ZUVResultCode IncludeDone(const TagCall& call) {
  ServiceText stackText;
  std::vector<std::string_view> stack = IncludeStack(call, &stackText);
  if (!stack.empty()) stack.pop_back();
  StoreStack(call, stack);
  return ZUV_OK;
}

ZUVResultCode Tag(const TagCall& call) {
  std::string tag = CallTagName(call);
  if (EqualsNoCase(tag, "zuvGet")) return Get(call, tag);
  if (EqualsNoCase(tag, "zuvSet")) return Set(call, tag);
  if (EqualsNoCase(tag, "zuvEncode")) return EncodeTag(call, tag);
  if (EqualsNoCase(tag, "zuvIncludeFile")) return IncludeFile(call, tag);
  if (EqualsNoCase(tag, "zuvIncludeDone")) return IncludeDone(call);
  return UnknownTag(call, "values", tag);
}

ZUVResultCode Initialize(const TagCall& call) {
  call.Identify("TagValues", "Request and page values, encodings and included files.");
  call.RegisterTag("zuvGet", ZUV_TAG_PROHIBITS_CLOSING);
  call.RegisterTag("zuvSet", 0);
  call.RegisterTag("zuvEncode", 0);
  call.RegisterTag("zuvIncludeFile", ZUV_TAG_PROHIBITS_CLOSING);
  call.RegisterTag("zuvIncludeDone", ZUV_TAG_PROHIBITS_CLOSING);
  return ZUV_OK;
}

}  // namespace
}  // namespace zuvstd

ZUV_EXPORT ZUVResultCode ProcessZUVRequest(ZUVParameterBlock* block) {
  return zuvstd::RunTagModule(block, "values", zuvstd::Initialize, zuvstd::Tag);
}
