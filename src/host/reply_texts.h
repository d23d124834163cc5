#pragma once
// The host's own texts in its replies, which the page shows as they stand
// (they are Russian in both page languages).
namespace vesk::replyText {

inline constexpr const char* kNoGameFile = "нет файла игры: ";         // + the configured game path
inline constexpr const char* kNoClientFiles = "нет файлов клиента: ";  // + the folder checked
inline constexpr const char* kClientNotUpdated = "клиент не обновлён";

}  // namespace vesk::replyText
