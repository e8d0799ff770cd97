import { describe, expect, it } from 'vitest';
import { HostError } from '../host/errors';
import { translate } from '../i18n/catalogue';
import de from '../i18n/locales/de';
import { skinErrorWords } from './skinErrors';

const german = (key: Parameters<typeof translate>[1], params?: Record<string, string | number>) => translate(de, key, params, 'de');

describe('skin refusals in words', () => {
  it.each([
    ['invalid_pack: unsafe zip path', 'Diese Datei ist kein lesbares Skin-Paket.'],
    ['unsupported_schema: schemaVersion must be 1', 'Dieses Skin-Paket wurde für eine andere Version erstellt und kann nicht gelesen werden.'],
    ['hash_mismatch: wallpaper sha256', 'Dieses Skin-Paket ist beschädigt: Sein Inhalt passt nicht zu seiner Prüfsumme.'],
    ['too_large: wallpaper exceeds 200 MiB', 'Dieses Skin-Paket oder sein Hintergrundbild ist zu groß.'],
    ['url_blocked: https required', 'Dieser Link kann nicht abgerufen werden: Nur https-Links zu öffentlichen Websites sind erlaubt.'],
    ['url_blocked', 'Dieser Link kann nicht abgerufen werden: Nur https-Links zu öffentlichen Websites sind erlaubt.'],
    ['network: http 404 Not Found', 'Der Download ist fehlgeschlagen. Prüfen Sie die Verbindung und versuchen Sie es erneut.'],
    ['download_failed: HTTP 500', 'Der Download ist fehlgeschlagen. Prüfen Sie die Verbindung und versuchen Sie es erneut.'],
    ['disk_budget: skin data would exceed 4 GiB (1 + 2)', 'Für Skin-Daten ist kein Platz mehr. Löschen Sie gespeicherte Vorlagen oder geben Sie Speicherplatz frei.'],
    ['not_found: preset', 'Die Datei oder Vorlage wurde nicht gefunden: Sie wurde vielleicht verschoben oder gelöscht.'],
    ['preset_limit: 50 presets', 'Die Höchstzahl ist erreicht. Löschen Sie einen Eintrag, bevor Sie einen neuen hinzufügen.'],
    ['busy: an upload is already in progress', 'Ein anderes Hochladen eines Hintergrundbilds läuft noch. Warten Sie, bis es fertig ist, und versuchen Sie es dann erneut.'],
    ['ffmpeg_required: ffmpeg is required to crop/trim a video wallpaper for sharing', 'Um dieses Video-Hintergrundbild für das Paket zuzuschneiden oder zu kürzen, wird ffmpeg benötigt, das auf diesem Computer nicht gefunden wurde. Installieren Sie ffmpeg und versuchen Sie es dann erneut.'],
    ['official_unconfigured: official catalog URL is empty', 'In dieser Version ist keine Adresse für den offiziellen Katalog hinterlegt; er kann weder durchsucht noch zum Herunterladen genutzt werden.'],
    ['source_disabled: source is disabled', 'Dieser Katalog ist ausgeschaltet. Setzen Sie das Häkchen neben seinem Namen, um ihn wieder zu nutzen.'],
  ])('%s reads as a sentence and keeps the host text', (text, words) => {
    expect(skinErrorWords(new HostError(text), german)).toEqual({ words, detail: text });
  });

  it.each([
    [new Error('something else broke'), 'something else broke'],
    ['read_failed: 404', 'read_failed: 404'],
    [new HostError('Command skin_preset_list not found'), 'Command skin_preset_list not found'],
  ])('passes a refusal it has no words for through as it came: %s', (error, text) => {
    expect(skinErrorWords(error, german)).toEqual({ words: text, detail: null });
  });
});
