import { useEffect, useState } from 'react';
import { patchSettings, readSettings } from '../api/settings';
import { errorText } from '../host/errors';
import { CATALOGUE_IDS, choiceOfSetting, langAttribute, type LocaleChoice, type LocaleId } from '../i18n/locale';
import { useLocale } from '../i18n/react';

/** Each language in its own name, so that a reader finds theirs whatever the page shows now. */
const LANGUAGE_NAMES: Record<LocaleId, string> = {
  en: 'English',
  de: 'Deutsch',
  es: 'Español',
  fil: 'Filipino',
  fr: 'Français',
  id: 'Bahasa Indonesia',
  it: 'Italiano',
  ja: '日本語',
  ko: '한국어',
  'pt-BR': 'Português (Brasil)',
  ru: 'Русский',
  ta: 'தமிழ்',
  uk: 'Українська',
  zh: '简体中文',
  'zh-TW': '繁體中文',
};

/**
 * The control's own words in each language. The picker must stay readable to someone who picked
 * a language by mistake, so the English word follows the label in every other language.
 */
const CONTROL_TEXTS: Record<LocaleId, { label: string; system: string; failed: string }> = {
  en: { label: 'Language', system: 'System language', failed: 'The language could not be saved' },
  de: { label: 'Sprache', system: 'Systemsprache', failed: 'Die Sprache konnte nicht gespeichert werden' },
  es: { label: 'Idioma', system: 'Idioma del sistema', failed: 'No se pudo guardar el idioma' },
  fil: { label: 'Wika', system: 'Wika ng system', failed: 'Hindi na-save ang wika' },
  fr: { label: 'Langue', system: 'Langue du système', failed: 'La langue n’a pas pu être enregistrée' },
  id: { label: 'Bahasa', system: 'Bahasa sistem', failed: 'Bahasa tidak dapat disimpan' },
  it: { label: 'Lingua', system: 'Lingua di sistema', failed: 'Impossibile salvare la lingua' },
  ja: { label: '言語', system: 'システムの言語', failed: '言語を保存できませんでした' },
  ko: { label: '언어', system: '시스템 언어', failed: '언어를 저장하지 못했습니다' },
  'pt-BR': { label: 'Idioma', system: 'Idioma do sistema', failed: 'Não foi possível salvar o idioma' },
  ru: { label: 'Язык', system: 'Язык системы', failed: 'Не удалось сохранить язык' },
  ta: { label: 'மொழி', system: 'கணினி மொழி', failed: 'மொழியைச் சேமிக்க முடியவில்லை' },
  uk: { label: 'Мова', system: 'Мова системи', failed: 'Не вдалося зберегти мову' },
  zh: { label: '语言', system: '系统语言', failed: '无法保存语言' },
  'zh-TW': { label: '語言', system: '系統語言', failed: '無法儲存語言' },
};

/**
 * Settings › General › App: the page's language, "system" or a catalogue id, kept in the settings
 * record's `locale` (the host starts every window in it). The page switches once the choice is
 * stored; a failed write leaves both the setting and the page as they were.
 */
export function LanguageSetting() {
  const { locale, chooseLocale } = useLocale();
  const [choice, setChoice] = useState<LocaleChoice | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const texts = CONTROL_TEXTS[locale];

  useEffect(() => {
    let live = true;
    readSettings().then(
      (settings) => live && setChoice(choiceOfSetting(settings.locale)),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);

  const choose = async (next: LocaleChoice) => {
    setBusy(true);
    setError(null);
    try {
      // Read the record again right before writing, so that a change made elsewhere meanwhile stays.
      await patchSettings({ locale: next });
      setChoice(next);
      await chooseLocale(next);
    } catch (e) {
      setError(`${CONTROL_TEXTS[locale].failed}: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="settings-language" data-testid="language-setting">
      <label className="form-row">
        {locale === 'en' ? texts.label : `${texts.label} (Language)`}{' '}
        <select
          className="form-field"
          data-testid="language-select"
          value={choice ?? ''}
          disabled={busy || choice === null}
          onChange={(e) => void choose(e.currentTarget.value as LocaleChoice)}
        >
          {choice === null && <option value="" />}
          <option value="system">{texts.system}</option>
          {CATALOGUE_IDS.map((id) => (
            <option key={id} value={id} lang={langAttribute(id)}>
              {LANGUAGE_NAMES[id]}
            </option>
          ))}
        </select>
      </label>
      {error && (
        <p className="form-error" role="alert" data-testid="language-error">
          {error}
        </p>
      )}
    </div>
  );
}
