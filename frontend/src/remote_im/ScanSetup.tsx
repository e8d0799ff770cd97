import { errorText } from '../host/errors';
import QRCode from 'qrcode';
import { useEffect, useRef, useState } from 'react';

import { useT } from '../i18n/react';
import { type ScanPoll } from './imApi';
import { scanBegin, scanPoll } from '../api/remoteIm';

/** "Set up by scan": shows the platform's code, polls until it answers and hands the credentials on. */
export function ScanSetup(props: { channel: string; onCompleted: (secrets: Record<string, string>, owner: string | null) => void }) {
  const t = useT();
  const [link, setLink] = useState<string | null>(null);
  const [svg, setSvg] = useState<string | null>(null);
  const [state, setState] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  useEffect(() => {
    if (!link) return;
    let current = true;
    QRCode.toString(link, { type: 'svg', margin: 2, errorCorrectionLevel: 'M' }).then(
      (s) => current && setSvg(s),
      () => current && setSvg(null),
    );
    return () => {
      current = false;
    };
  }, [link]);

  const finish = (r: ScanPoll) => {
    const secret = r.appSecret ?? '';
    const values: Record<string, string> =
      props.channel === 'weixin' ? { token: secret, bot_id: r.appId ?? '' } : { app_id: r.appId ?? '', app_secret: secret };
    setLink(null);
    setState(null);
    props.onCompleted(values, r.ownerOpenId);
  };

  const start = async () => {
    setProblem(null);
    try {
      const begun = await scanBegin(props.channel);
      if (!alive.current) return;
      let code = begun.deviceCode;
      const until = Date.now() + begun.expireInSec * 1000;
      setLink(begun.verificationUri);
      setState(t('remote_im.scan.waiting'));
      const poll = async () => {
        if (!alive.current) return;
        if (Date.now() > until) {
          setState(t('remote_im.scan.expired'));
          setLink(null);
          return;
        }
        try {
          const r = await scanPoll(props.channel, code);
          if (!alive.current) return;
          if (r.status === 'completed') return finish(r);
          if (r.error === 'qr_refreshed' && r.verificationUri) {
            setLink(r.verificationUri);
            if (r.deviceCode) code = r.deviceCode;
          } else if (r.status === 'scanned') {
            setState(t('remote_im.scan.scanned'));
          } else if (r.status !== 'pending' && r.status !== 'wait') {
            setState(
              r.status === 'denied'
                ? t('remote_im.scan.denied')
                : r.status === 'expired'
                  ? t('remote_im.scan.expired')
                  : t('remote_im.scan.failed', { detail: r.error ?? r.status }),
            );
            setLink(null);
            return;
          }
          timer.current = setTimeout(() => void poll(), Math.max(1, begun.intervalSec) * 1000);
        } catch (e) {
          if (alive.current) setProblem(errorText(e));
        }
      };
      timer.current = setTimeout(() => void poll(), Math.max(1, begun.intervalSec) * 1000);
    } catch (e) {
      setProblem(errorText(e));
    }
  };

  return (
    <div className="remote-im-scan" data-testid="remote-im-scan">
      <button type="button" data-testid="remote-im-scan-start" onClick={() => void start()}>
        {t('remote_im.scan.start')}
      </button>
      {state && <p className="muted" data-testid="remote-im-scan-state">{state}</p>}
      {problem && (
        <p className="error" role="alert" data-testid="remote-im-scan-error">
          {problem}
        </p>
      )}
      {link && (
        <div>
          {svg && <div className="remote-im-qr" data-testid="remote-im-qr" style={{ width: 200 }} dangerouslySetInnerHTML={{ __html: svg }} />}
          <a href={link} target="_blank" rel="noreferrer" data-testid="remote-im-scan-link">
            {t('remote_im.scan.link')}
          </a>
        </div>
      )}
    </div>
  );
}
