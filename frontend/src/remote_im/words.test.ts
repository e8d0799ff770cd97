import { describe, expect, it } from 'vitest';
import { english } from '../i18n/catalogue';
import { errorKindText, kindLabel, testFailureText, testResultText } from './words';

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

describe('testFailureText', () => {
  it.each([
    ['missing_credentials', 'no credentials are filled in'],
    ['missing_slack_credentials', 'no credentials are filled in'],
    ['missing_feishu_fields:app_secret', 'these fields are empty: App secret'],
    ['missing_dingtalk:client_id,client_secret', 'these fields are empty: Client ID, Client secret'],
    ['missing_telegram_token', 'these fields are empty: Token'],
    ['missing_wecom_webhook:webhook_url', 'these fields are empty: Webhook URL'],
    ['invalid_matrix_access_token_format', 'Access token is not in the expected format'],
    ['invalid_wps_xiezuo_base_url', 'Base URL is not valid'],
    ['invalid_matrix_homeserver', 'Homeserver is not valid'],
    ['http_401', 'the platform answered HTTP 401'],
    ['qqbot_token_http_500', 'the platform answered HTTP 500'],
    ['qqbot_token_network: connection refused', 'the platform could not be reached (connection refused)'],
    ['getMe_failed', 'the platform refused the credentials'],
    ['Unauthorized', 'the platform answered: Unauthorized'],
  ])('%j', (code, text) => {
    expect(testFailureText(english, code)).toBe(text);
  });
});

describe('errorKindText', () => {
  it('names the classes and leaves a new one as it is', () => {
    expect(errorKindText(english, 'network')).toBe('the network connection failed');
    expect(errorKindText(english, 'rate_limit')).toBe('the platform is limiting requests');
    expect(errorKindText(english, 'brand_new')).toBe('brand_new');
  });
});
