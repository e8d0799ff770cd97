/** Whether the link to the host is down now. */
import { useEffect, useState } from 'react';
import { watchHostLink } from '../host';

export function useHostLinkDown(): boolean {
  const [linkDown, setLinkDown] = useState(false);
  useEffect(() => watchHostLink((state) => setLinkDown(state === 'down')), []);
  return linkDown;
}
