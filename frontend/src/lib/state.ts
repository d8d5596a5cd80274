import { computed, reactive } from 'vue'
import { api } from '../api'
import type { AppInfo } from '../api/system'
import type { DictItem, User } from '../api/types'
import { STORE_WORDS } from './settings'

export interface AppState {
  ready: boolean
  appInfo: AppInfo | null
  user: User | null
  dicts: DictItem[]
}

export const appState = reactive<AppState>({
  ready: false,
  appInfo: null,
  user: null,
  dicts: [],
})

// The words for the store the service says is in use.
export const storeWords = computed(() => STORE_WORDS[appState.appInfo?.store?.mode === 'server' ? 'server' : 'local'])

// A failing GetAppInfo propagates: the guard marks the state ready and goes to the login page.
export async function initSession(): Promise<void> {
  appState.appInfo = await api.appInfo()
  try {
    appState.user = (await api.currentUser()) ?? null
  } catch {
    appState.user = null
  }
  appState.ready = true
}

export async function reloadAppInfo(): Promise<void> {
  appState.appInfo = await api.appInfo()
}

export async function loadDicts(): Promise<void> {
  try {
    const list = await api.listDicts()
    appState.dicts = Array.isArray(list) ? list : []
  } catch {
    appState.dicts = []
  }
}

export function setUser(user: User | null): void {
  appState.user = user
}

export function clearUser(): void {
  appState.user = null
}

export function isAdmin(): boolean {
  return !!appState.user && appState.user.role === 'admin'
}

export function dictOptions(type: string): string[] {
  return appState.dicts.filter((d) => d.type === type && d.enabled).map((d) => d.value)
}

export function roleLabel(role: string | null | undefined): string {
  return role === 'admin' ? '管理员' : '销售顾问'
}

// First code point, so a name starting with a character outside the BMP keeps it whole.
export function avatarInitial(name: string | null | undefined): string {
  if (!name) return '?'
  const first = Array.from(name)[0]
  return first ?? '?'
}
