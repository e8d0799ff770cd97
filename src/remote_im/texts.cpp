/*
 * Chooses the reply texts for a language code. Short fixed replies come from kRows, whose row is
 * the index that resolve_ui_language gives for the code, while error texts go through pick and
 * exist in two languages. The two routes treat a code differently: "de" gets German from the table
 * but Chinese from pick. Fixed replies are returned as views of string literals and stay valid for
 * the whole run; agent_error_text builds a new string.
 */
#include "remote_im/texts.hpp"

#include <array>

#include "core/redact.hpp"
#include "core/text.hpp"
#include "desktop/tray_i18n.hpp"
#include "settings/file.hpp"

namespace vorrel::remote_im {
namespace {

// Rows are filled by position, so two texts swapped within a row still compile and only show up as
// a wrong reply.
struct Row {
  std::string_view stop_sent, nothing_running, no_project;
};

// In the order of the interface languages.
constexpr std::array<Row, 15> kRows = {{
    {"Stoppsignal gesendet.", "Kein laufender Zug.",
     "Diese Instanz hat kein verfügbares Projekt. Sende /p oder wende dich an einen Admin."},
    {"Stop signal sent.", "No in-flight turn.",
     "This instance has no available project. Send /p or contact an admin."},
    {"Señal de parada enviada.", "No hay ningún turno en curso.",
     "Esta instancia no tiene ningún proyecto disponible. Envía /p o contacta a un "
     "administrador."},
    {"Naipadala ang senyas na huminto.", "Walang kasalukuyang turn.",
     "Walang available na proyekto ang instance na ito. Magpadala ng /p o makipag-ugnayan sa "
     "admin."},
    {"Signal d’arrêt envoyé.", "Aucun tour en cours.",
     "Cette instance n’a aucun projet disponible. Envoyez /p ou contactez un administrateur."},
    {"Sinyal berhenti terkirim.", "Tidak ada giliran yang berjalan.",
     "Instance ini tidak punya proyek yang tersedia. Kirim /p atau hubungi admin."},
    {"Segnale di stop inviato.", "Nessun turno in corso.",
     "Questa istanza non ha progetti disponibili. Invia /p o contatta un amministratore."},
    {"中断信号を送信しました。", "進行中のターンはありません。",
     "このインスタンスに利用可能なプロジェクトがありません。/p "
     "を送信するか管理者に連絡してください。"},
    {"중지 신호를 보냈습니다.", "진행 중인 턴이 없습니다.",
     "이 인스턴스에는 사용 가능한 프로젝트가 없습니다. /p 를 보내거나 관리자에게 문의하세요."},
    {"Sinal de parada enviado.", "Nenhum turno em andamento.",
     "Esta instância não tem projeto disponível. Envie /p ou fale com um administrador."},
    {"Сигнал остановки отправлен.", "Нет активного хода.",
     "В этом экземпляре нет доступного проекта. Отправьте /p или обратитесь к администратору."},
    {"நிறுத்தச் சமிக்ஞை அனுப்பப்பட்டது.", "நடப்பில் எந்தச் சுற்றும் இல்லை.",
     "இந்த நிகழ்வில் பயன்படுத்தக்கூடிய திட்டம் இல்லை. /p ஐ அனுப்பவும் அல்லது நிர்வாகியைத் "
     "தொடர்பு கொள்ளவும்."},
    {"Сигнал зупинки надіслано.", "Немає активного ходу.",
     "У цьому екземплярі немає доступного проєкту. Надішліть /p або зверніться до "
     "адміністратора."},
    {"已发送中断信号。", "当前没有进行中的任务。",
     "当前实例没有可用项目，请发送 /p 或联系管理员。"},
    {"已傳送中斷訊號。", "目前沒有進行中的任務。",
     "目前執行個體沒有可用專案，請傳送 /p 或聯絡管理員。"},
}};

const Row& row_for(std::string_view code) {
  // The index is used unchecked: kRows needs a row for each language resolve_ui_language can
  // return, in the same order. A language added there needs its row here at the same position.
  return kRows[tray_i18n::resolve_ui_language(code)];
}

}  // namespace

// Asks for the settings on each call and caches nothing here. The stored locale is resolved to an
// interface language first, so the result is the code of a known language and not the raw setting.
std::string reply_locale() {
  const auto settings = store::load_settings();
  return tray_i18n::code(tray_i18n::resolve_ui_language(settings.locale));
}

namespace engine {

std::string_view pick(std::string_view code, std::string_view en, std::string_view zh) {
  return code == "en" ? en : zh;
}

std::string_view stop_reply_text(std::string_view code, bool nothing_in_flight) {
  const auto& row = row_for(code);
  return nothing_in_flight ? row.nothing_running : row.stop_sent;
}

std::string_view no_available_project_text(std::string_view code) {
  return row_for(code).no_project;
}

// Rate-limit and authentication failures get a fixed text that tells the user what to check, and
// the raw error is left out of it. Other classes show the error itself after a short prefix.
std::string agent_error_text(std::string_view code, bridge::ErrorClass kind,
                             std::string_view error) {
  switch (kind) {
    case bridge::ErrorClass::RateLimit:
      return std::string(pick(code,
                              "Vorrel quota / rate limit reached. Wait and retry, or check Account "
                              "/ provider credits. (Honest: the model API refused this turn.)",
                              "已触及 Vorrel 配额或速率限制。请稍后再试，或检查账号 / "
                              "中转额度。（诚实说明：模型 API 拒绝了本回合）"));
    case bridge::ErrorClass::Auth:
      return std::string(pick(code,
                              "Authentication failed for Vorrel Build. Check login / API key in "
                              "Settings → Account or Providers.",
                              "Vorrel Build 鉴权失败。请在 设置 → 账号 或 中转 中检查登录 / API "
                              "密钥。"));
    default:
      break;
  }
  // Redaction comes before the cut. Cutting at 200 characters first could split a secret, and the
  // remaining piece might no longer be recognised as one.
  const auto detail = core::text::truncate_chars(redact::redact_secrets(error), 200);
  return std::string(pick(code, "Error: ", "错误：")) + detail;
}

}  // namespace engine
}  // namespace vorrel::remote_im
