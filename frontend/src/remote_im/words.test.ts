import { describe, expect, it } from 'vitest';
import { english, loadCatalogue, translate, type Params, type PluralKey } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';
import { bridgeReasonText, errorKindText, kindLabel, testFailureText, testResultText } from './words';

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

describe('bridgeReasonText', () => {
  it.each([
    ['no enabled channel with credentials', 'No bot can start: none is enabled with its credentials stored.'],
    [
      'allow_from is empty: add your user id (or * for any) in Settings → Remote IM before enabling this channel',
      'Nobody may write to this bot yet: add your sender id (or * for anyone) under “Who may write” before enabling it.',
    ],
    [
      'allow_from * cannot be combined with remote auto-approval: list the sender ids, or turn auto-approval off',
      'A bot open to anyone (*) cannot run while auto-approval is on: list the sender ids, or turn auto-approval off.',
    ],
    ['pump exited: could not start the message pump', 'The bridge could not start handling messages. Try Start again.'],
    ['generic: no secrets', 'No credentials are stored for this bot.'],
    ['missing bot_token', 'Bot token is not filled in.'],
    ['wecom ws: missing bot_secret', 'Bot secret is not filled in.'],
    ['line: missing channel_access_token', 'Channel access token is not filled in.'],
    ['qq: missing http_url for send', 'HTTP URL is not filled in.'],
    [
      'wecom webhook: missing callback_token (Settings → WeCom requires it; it is the Callback Token shown in the WeCom admin console)',
      'Callback token is not filled in.',
    ],
    ['wecom bind 8081: Address already in use', "Port 8081 could not be opened for the platform's callbacks (another program may be using it)."],
    ['wecom_webhook_loopback_needs_allow_external', 'WeCom cannot reach 127.0.0.1: allow external access'],
    // the platform's own answers, and a field no form asks for, stay as they came
    ['dingtalk: missing endpoint', 'dingtalk: missing endpoint'],
    ['missing WS URL', 'missing WS URL'],
    ['discord invalid session', 'discord invalid session'],
    ['telegram getUpdates 500 Internal Server Error: busy', 'telegram getUpdates 500 Internal Server Error: busy'],
    // a token the platform turns away is said so, with what to do
    ['telegram getUpdates 401 Unauthorized: Unauthorized', "The platform turned the bot's token away (401): check the token, enter it again and save."],
    ['matrix sync: HTTP 401', "The platform turned the bot's token away (401): check the token, enter it again and save."],
    ['weixin getUpdates: 403 Forbidden', "The platform turned the bot's token away (403): check the token, enter it again and save."],
  ])('%j', (reason, text) => {
    expect(bridgeReasonText(english, reason)).toBe(text);
  });

  it('says the known reasons in another language', async () => {
    const french = await loadCatalogue('fr');
    const t = (key: MessageKey | PluralKey, params?: Params) => translate(french, key, params, 'fr');
    expect(bridgeReasonText(t, 'no enabled channel with credentials')).toBe('Aucun bot ne peut démarrer : aucun n’est activé avec ses identifiants enregistrés.');
    expect(bridgeReasonText(t, 'missing bot_token')).toBe('Le champ Bot token n’est pas rempli.');
  });
});
