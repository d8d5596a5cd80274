// Mounts the whole interface at a route against a fake service, for page tests.
import { afterEach, beforeAll, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, type Router } from 'vue-router'
import App from '../src/App.vue'
import { createAppRouter } from '../src/router'
import { forgetListPages } from '../src/composables/useListPage'
import { appState } from '../src/lib/state'
import { toasts } from '../src/lib/toast'
import type { AppInfo } from '../src/api/system'
import type { User } from '../src/api/types'
export { result } from './answers'
import { result } from './answers'

export const info = (hasUsers: boolean) => ({ productName: 'Lumaret Kestrova', version: '1.0.0', hasUsers }) as AppInfo
export const person = (role: string, mustChange = false) =>
  ({ id: 3, username: 'lisi', name: '李四', role, roleText: '', status: 'enabled', mustChange }) as User

export let wrapper: VueWrapper | undefined
export let router: Router

export type Service = Record<string, ReturnType<typeof vi.fn>>

// A fresh page at `path` against a fake service; `service` overrides the bound methods.
export async function open(path: string, opts: { hasUsers?: boolean; user?: User | null; service?: Record<string, unknown> } = {}) {
  let hasUsers = opts.hasUsers ?? true
  const svc: Service = {
    GetAppInfo: vi.fn(async () => info(hasUsers)),
    CurrentUser: vi.fn(async () => opts.user ?? null),
    ListDicts: vi.fn(async () => []),
    Logout: vi.fn(async () => result(true, '已退出登录')),
    CreateFirstAdmin: vi.fn(async () => { hasUsers = true; return result(true, '管理员账号创建成功') }),
  }
  Object.assign(svc, opts.service)
  window.App = svc as never
  appState.ready = false
  appState.appInfo = null
  appState.user = null
  appState.dicts = []
  toasts.splice(0)
  forgetListPages()
  router = createAppRouter(createMemoryHistory())
  await router.push(path)
  wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return svc
}

export const $ = (hook: string) => wrapper!.get(`[data-test=${hook}]`)
export const $$ = (hook: string) => wrapper!.findAll(`[data-test=${hook}]`)
export const has = (hook: string) => wrapper!.find(`[data-test=${hook}]`).exists()
export const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
export const toastTexts = () => toasts.map((t) => `${t.type}:${t.message}`)

// Call once at the top of a test file.
export function useHarness(): void {
  // Pages load on first use; load them up front so a navigation settles within one flush.
  beforeAll(async () => {
    await Promise.all(Object.values(import.meta.glob('../src/views/**/*.vue')).map((load) => load()))
  })

  afterEach(() => {
    wrapper?.unmount()
    wrapper = undefined
    delete window.App
    document.body.innerHTML = ''
  })
}
