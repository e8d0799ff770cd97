import { errorText } from '../host/errors';
import { useCallback, useEffect, useState } from 'react';
import { hasHost, listen } from '../host';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import {
  BUBBLE_SHAPES,
  BUBBLE_STYLES,
  PET_COLORS,
  PET_EXPRESSIONS,
  PET_SHAPES,
  PET_SIZES,
  petPrefsFrom,
  type PetPrefs,
} from './petPrefs';
import type { HostCall } from '../api/call';
import { petIsVisible, petOverlayPolicy, petPrefsCommand, type PetPrefsCommand, petPrefsGet } from '../api/desktop';
import type { PetOverlayPolicy } from '../host/contract';

function Choice({
  id,
  label,
  value,
  options,
  words,
  onChange,
}: {
  id: string;
  label: string;
  value: string;
  options: readonly (string | number)[];
  /** The text shown for an option; the option itself when absent (a number). */
  words?: (option: string) => string;
  onChange: (value: string) => void;
}) {
  return (
    <label className="settings-row">
      <span>{label}</span>
      <select data-testid={id} value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map((o) => (
          <option key={o} value={String(o)}>
            {words ? words(String(o)) : String(o)}
          </option>
        ))}
      </select>
    </label>
  );
}

/** Settings › Pet: the desktop pet's look (`look`) and its bubbles (`bubbles`). */
export function PetSection({ tab }: { tab: 'look' | 'bubbles' }) {
  const t = useT();
  const [prefs, setPrefs] = useState<PetPrefs | null>(null);
  const [visible, setVisible] = useState(false);
  const [policy, setPolicy] = useState<PetOverlayPolicy | null>(null);
  const [error, setError] = useState<string | null>(null);

  const refreshVisible = useCallback(() => {
    void petIsVisible()
      .then((v) => setVisible(v === true))
      .catch(() => setVisible(false));
  }, []);

  useEffect(() => {
    if (!hasHost()) return;
    void petPrefsGet()
      .then((p) => setPrefs(petPrefsFrom(p)))
      .catch((e: unknown) => setError(errorText(e)));
    void petOverlayPolicy()
      .then(setPolicy)
      .catch(() => setPolicy(null));
    refreshVisible();
    return listen('pet://prefs', (p) => {
      setPrefs(petPrefsFrom(p));
      refreshVisible();
    });
  }, [refreshVisible]);

  const run = (call: HostCall<PetPrefsCommand>) => {
    setError(null);
    void petPrefsCommand(...call)
      .then((p) => {
        if (p && typeof p === 'object') setPrefs(petPrefsFrom(p));
        refreshVisible();
      })
      .catch((e: unknown) => setError(errorText(e)));
  };
  const change = (patch: Partial<PetPrefs>) => {
    if (!prefs) return;
    const next = { ...prefs, ...patch };
    setPrefs(next);
    run(['pet_prefs_set', { prefs: next }]);
  };

  if (!hasHost()) return <p className="muted">{t('pet.settings.needsHost')}</p>;
  if (!prefs) return <p className="muted">{error ?? t('pet.settings.loading')}</p>;


  return (
    <section className="settings-page pet" data-testid={`pet-section-${tab}`}>
      {error && (
        <p className="error" role="alert" data-testid="pet-error">
          {error}
        </p>
      )}
      {tab === 'look' ? (
        <>
          <label className="settings-row">
            <input
              type="checkbox"
              data-testid="pet-enabled"
              checked={prefs.enabled}
              onChange={(e) => change({ enabled: e.target.checked, visible: e.target.checked })}
            />
            <span>{t('pet.settings.enabled')}</span>
          </label>
          {prefs.enabled && (
            <div className="settings-row">
              {visible ? (
                <button type="button" data-testid="pet-hide" onClick={() => run(['pet_hide', {}])}>
                  {t('pet.settings.hide')}
                </button>
              ) : (
                <button type="button" data-testid="pet-show" onClick={() => run(['pet_show', {}])}>
                  {t('pet.settings.show')}
                </button>
              )}
            </div>
          )}
          <Choice id="pet-shape" label={t('pet.settings.shape')} value={prefs.shape} options={PET_SHAPES} words={(o) => t(`pet.shape.${o}` as MessageKey)} onChange={(shape) => change({ shape })} />
          <Choice id="pet-color" label={t('pet.settings.color')} value={prefs.color} options={PET_COLORS} words={(o) => t(`pet.color.${o}` as MessageKey)} onChange={(color) => change({ color })} />
          <Choice
            id="pet-eye-color"
            label={t('pet.settings.eyeColor')}
            value={prefs.eyeColor}
            options={['auto', ...PET_COLORS]}
            words={(o) => t(`pet.color.${o}` as MessageKey)}
            onChange={(eyeColor) => change({ eyeColor })}
          />
          <Choice
            id="pet-expression"
            label={t('pet.settings.expression')}
            value={prefs.expression}
            options={PET_EXPRESSIONS}
            words={(o) => t(`pet.expression.${o}` as MessageKey)}
            onChange={(expression) => change({ expression })}
          />
          <Choice
            id="pet-size"
            label={t('pet.settings.size')}
            value={String(prefs.sizePx)}
            options={PET_SIZES}
            onChange={(size) => change({ sizePx: Number(size) })}
          />
          {policy && (
            <p className="muted" data-testid="pet-click-through">
              {t(policy.cursorClickThrough ? 'pet.settings.clickThrough' : 'pet.settings.noClickThrough')}
            </p>
          )}
        </>
      ) : (
        <>
          <label className="settings-row">
            <input
              type="checkbox"
              data-testid="pet-bubbles-enabled"
              checked={prefs.bubblesEnabled}
              onChange={(e) => change({ bubblesEnabled: e.target.checked })}
            />
            <span>{t('pet.settings.bubbles')}</span>
          </label>
          <label className="settings-row">
            <input
              type="checkbox"
              data-testid="pet-progress-bar"
              checked={prefs.progressBarEnabled}
              onChange={(e) => change({ progressBarEnabled: e.target.checked })}
            />
            <span>{t('pet.settings.progressBar')}</span>
          </label>
          <label className="settings-row">
            <span>{t('pet.settings.dismiss')}</span>
            <input
              type="number"
              min={3}
              max={120}
              data-testid="pet-bubble-dismiss"
              value={prefs.bubbleDismissSec}
              onChange={(e) => {
                const n = Math.round(Number(e.target.value));
                if (Number.isFinite(n) && n >= 0) change({ bubbleDismissSec: n });
              }}
            />
          </label>
          <Choice
            id="pet-bubble-shape"
            label={t('pet.settings.bubbleShape')}
            value={prefs.bubbleShape}
            options={BUBBLE_SHAPES}
            words={(o) => t(`pet.bubbleShape.${o}` as MessageKey)}
            onChange={(bubbleShape) => change({ bubbleShape })}
          />
          <Choice
            id="pet-bubble-style"
            label={t('pet.settings.bubbleStyle')}
            value={prefs.bubbleStyle}
            options={BUBBLE_STYLES}
            words={(o) => t(`pet.bubbleStyle.${o}` as MessageKey)}
            onChange={(bubbleStyle) => change({ bubbleStyle })}
          />
        </>
      )}
    </section>
  );
}
