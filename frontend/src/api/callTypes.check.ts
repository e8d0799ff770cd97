/**
 * Compiled by the type check only (nothing imports it): a command chosen by a page's own logic is
 * built with its arguments as one pair, held to the keys and value types the host reads for it.
 * Every line marked below must stay an error.
 */
import type { HostCall } from './call';

// @ts-expect-error a chosen call with a misspelt key
export const misspelt: HostCall = ['session_set_system_prompt_override', { id: 's1', sytemPromptOverride: null }];
// @ts-expect-error a chosen call with a wrong value type
export const wrongType: HostCall = ['session_set_no_ask_user', { id: 's1', noAskUser: 'yes' }];
