import { describe, expect, it } from 'vitest';
import { english } from '../i18n/catalogue';
import { kindLabel, testResultText } from './words';

describe('testResultText', () => {
  it.each([
    ['matrix_sync_credentials_present', 'the credentials are complete (checked here, not sent to the platform)'],
    ['matrix_sync_credentials_present_proxy', 'the credentials are complete (checked here, not sent to the platform) (through the proxy)'],
    ['line_webhook_credentials_present_custom_port', 'the credentials are complete (checked here, not sent to the platform) (on its own port)'],
    ['feishu_tenant_token_ok:open.feishu.cn', 'the platform accepted the credentials'],
    ['discord_bot_identity_ok · gateway_needs_bridge', 'the platform accepted the credentials; messages arrive through the bridge'],
    ['qq_forward_ws_url_present', 'the address is filled in'],
    ['something_new', 'the check found nothing wrong'],
    ['', 'the check found nothing wrong'],
  ])('%j', (code, text) => {
    expect(testResultText(english, code)).toBe(text);
  });
});

describe('kindLabel', () => {
  it('names the platforms and leaves an unknown id as it is', () => {
    expect(kindLabel(english, 'wps-agentspace')).toBe('WPS AgentSpace');
    expect(kindLabel(english, 'generic')).toBe('Other (generic webhook)');
    expect(kindLabel(english, 'newchat')).toBe('newchat');
  });
});
