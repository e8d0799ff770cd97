/**
 * What a chat's composer keeps besides the text that prefs.ts stores: the attachments of each
 * chat's draft, and the drafts' following of the host's lists, so that the draft of a deleted chat
 * or of a removed project goes with it.
 *
 * Attachments are kept in memory, per chat, for the page's lifetime: they name files on the host's
 * disk (a pasted or dropped file is written to a folder of the host's own), which a reload on
 * another day may no longer find, and a chip for a file that is gone would send the agent an "@"
 * line to nothing.
 */
import { useEffect } from 'react';
import type { MessageAttachment as Attachment } from '../host/contract';
import { valueStore, type SetValue } from './externalStore';
import * as prefs from './prefs';

/** The place of an owner's draft: one per chat, one per project for the chat not made yet. */
export function draftKey(owner: prefs.DraftOwner): string {
  return 'sessionId' in owner ? `session:${owner.sessionId}` : `project:${owner.projectId ?? ''}`;
}

/** The attachments of each draft, by `draftKey`. */
export const draftAttachments = valueStore<Readonly<Record<string, Attachment[]>>>({});

const NONE: Attachment[] = [];

export function attachmentsOf(all: Readonly<Record<string, Attachment[]>>, key: string): Attachment[] {
  return all[key] ?? NONE;
}

// Drafts written since the lists were last followed: a list asked for before their chat was made
// does not have it yet.
const touched = new Set<string>();

function putAttachments(key: string, next: SetValue<Attachment[]>): void {
  draftAttachments.set((all) => {
    const before = attachmentsOf(all, key);
    const list = typeof next === 'function' ? next(before) : next;
    if (list === before) return all;
    const rest = Object.fromEntries(Object.entries(all).filter(([k]) => k !== key));
    return list.length > 0 ? { ...rest, [key]: list } : rest;
  });
}

export function setDraftAttachments(key: string, next: SetValue<Attachment[]>): void {
  touched.add(key);
  putAttachments(key, next);
}

export function writeDraftText(owner: prefs.DraftOwner, text: string): void {
  touched.add(draftKey(owner));
  prefs.writeDraft(owner, text);
}

/** A chat deleted, or a project removed: its draft, text and attachments, goes. */
export function forgetDraft(owner: prefs.DraftOwner): void {
  const key = draftKey(owner);
  if ('sessionId' in owner) prefs.forgetDrafts('session', (id) => id === owner.sessionId);
  else prefs.forgetDrafts('project', (id) => id === (owner.projectId ?? ''));
  touched.delete(key);
  putAttachments(key, NONE);
}

function followList(of: 'session' | 'project', ids: readonly string[]): void {
  // the host answers an empty list also when it could not read its own
  if (ids.length === 0) return;
  const known = new Set(ids);
  // the new chat outside any project has no project to go with
  const gone = (id: string) => id !== '' && !known.has(id) && !touched.has(`${of}:${id}`);
  prefs.forgetDrafts(of, gone);
  const prefix = `${of}:`;
  for (const key of Object.keys(draftAttachments.get())) if (key.startsWith(prefix) && gone(key.slice(prefix.length))) putAttachments(key, NONE);
}

/**
 * The host's lists of chats and of projects as read: the drafts of those no longer in them go,
 * also of chats the page has not opened. An empty list is passed over, and so is a draft written
 * since the lists were last followed.
 */
export function followLists(sessionIds: readonly string[], projectIds: readonly string[]): void {
  followList('session', sessionIds);
  followList('project', projectIds);
  touched.clear();
}

/** Follows the lists of the workbench once their first read is over (see `followLists`). */
export function useDraftsFollowLists(booting: boolean, sessions: readonly { id: string }[], projects: readonly { id: string }[]): void {
  useEffect(() => {
    if (!booting) followLists(sessions.map((s) => s.id), projects.map((p) => p.id));
  }, [booting, sessions, projects]);
}
