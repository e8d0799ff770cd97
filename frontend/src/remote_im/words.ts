/** The words the chat-platform pages show for platform ids and for the result codes of a test. */
import type { MessageKey } from '../i18n/en';
import type { PluralKey } from '../i18n/catalogue';

type Translate = (key: MessageKey | PluralKey, params?: Record<string, string | number>) => string;

const KIND_KEYS: Record<string, MessageKey> = {
  feishu: 'remote_im.kind.feishu',
  lark: 'remote_im.kind.lark',
  dingtalk: 'remote_im.kind.dingtalk',
  wecom: 'remote_im.kind.wecom',
  weixin: 'remote_im.kind.weixin',
  'wps-xiezuo': 'remote_im.kind.wpsXiezuo',
  weibo: 'remote_im.kind.weibo',
  qq: 'remote_im.kind.qq',
  qqbot: 'remote_im.kind.qqbot',
  telegram: 'remote_im.kind.telegram',
  slack: 'remote_im.kind.slack',
  discord: 'remote_im.kind.discord',
  matrix: 'remote_im.kind.matrix',
  line: 'remote_im.kind.line',
  'wps-agentspace': 'remote_im.kind.wpsAgentspace',
  generic: 'remote_im.kind.generic',
};

/** The platform's name for the list; an id the page does not know stays as it is (it names a platform). */
export function kindLabel(t: Translate, kind: string): string {
  const key = KIND_KEYS[kind];
  return key ? t(key) : kind;
}

/**
 * A passed test's result code in words: "<platform>_credentials_present[_proxy]" says the
 * credentials are complete (they were only checked, not sent), "<platform>_..._ok" that the
 * platform accepted them; the remaining pieces add what the check found about the route.
 */
export function testResultText(t: Translate, code: string): string {
  const pieces = code
    .split('·')
    .map((p) => p.trim())
    .filter(Boolean);
  const said: string[] = [];
  for (const piece of pieces) {
    const base = piece.split(':')[0] ?? piece;
    let text: string;
    if (/credentials_present/.test(base)) text = t('remote_im.result.credentialsPresent');
    else if (/_url_present$/.test(base)) text = t('remote_im.result.urlPresent');
    else if (/(token|identity)_ok$/.test(base)) text = t('remote_im.result.accepted');
    else if (base === 'gateway_needs_bridge') text = t('remote_im.result.needsBridge');
    else text = t('remote_im.result.passed');
    if (/_proxy$/.test(base)) text = `${text} ${t('remote_im.result.viaProxy')}`;
    if (/_custom_port$/.test(base)) text = `${text} ${t('remote_im.result.customPort')}`;
    if (!said.includes(text)) said.push(text);
  }
  return said.length > 0 ? said.join('; ') : t('remote_im.result.passed');
}
