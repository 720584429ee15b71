#include "logging/tag_use_log.h"

namespace zuv {

TagUseLog::TagUseLog(TextPiece logsFolder, uint32_t rotation, uint8_t levelMask)
    : LogFile(kTagUseLogName, logsFolder, rotation, levelMask) {}

void TagUseLog::LogTagUse(TextPiece tagName, TextPiece virtualHost, TextPiece pagePath) {
  // The mask test is repeated by Write; doing it first saves building the
  // message on every tag when tag use is not recorded.
  if ((GetLevelMask() & kLogTagUse) == 0) return;
  Write(kLogTagUse, FormatMessage(tagName, virtualHost, pagePath));
}

ZUVString TagUseLog::FormatMessage(TextPiece tagName, TextPiece virtualHost, TextPiece pagePath) {
  ZUVString message;
  message.Reserve(tagName.size() + virtualHost.size() + pagePath.size() + 2);
  message.Append(tagName);
  message.Append('\t');
  message.Append(virtualHost);
  message.Append('\t');
  message.Append(pagePath);
  return message;
}

}  // namespace zuv
