import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { api } from '../src/api'
import { appState } from '../src/lib/state'
import { createAppRouter } from '../src/router'
import type { AppInfo } from '../src/api/system'
import type { User } from '../src/api/types'

const info = { productName: 'Lumaret Kestrova', version: '1.0.0', hasUsers: true } as AppInfo
const user = (role: string) => ({ id: 2, username: 'u', name: '李四', role, mustChange: false }) as User

function reset() {
  appState.ready = false
  appState.appInfo = null
  appState.user = null
  vi.restoreAllMocks()
}

// Opens the interface at `path` as a fresh page would, with the service mocked.
async function open(path: string, signedIn: User | null, appInfo: () => Promise<AppInfo> = async () => info) {
  vi.spyOn(api, 'appInfo').mockImplementation(appInfo)
  const currentUser = vi.spyOn(api, 'currentUser').mockResolvedValue(signedIn)
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  return { router, currentUser }
}

describe('route guard', () => {
  beforeEach(reset)

  it.each(['/', '/dashboard', '/accounts', '/customers/7', '/nowhere', '/login'])(
    'signed out, %s lands on /login', async (path) => {
      const { router } = await open(path, null)
      expect(router.currentRoute.value.fullPath).toBe('/login')
      expect(appState.ready).toBe(true)
    })

  it.each([
    ['/login', '/dashboard'],
    ['/', '/dashboard'],
    ['/no/such/page', '/dashboard'],
    ['/accounts', '/dashboard'],
    ['/logs', '/dashboard'],
    ['/settings?tab=password', '/settings?tab=password'],
    ['/customers/12', '/customers/12'],
  ])('a consultant opening %s lands on %s', async (path, landed) => {
    const { router } = await open(path, user('sales'))
    expect(router.currentRoute.value.fullPath).toBe(landed)
  })

  it.each(['/accounts', '/logs'])('an administrator reaches %s', async (path) => {
    const { router } = await open(path, user('admin'))
    expect(router.currentRoute.value.fullPath).toBe(path)
  })

  it('a failing GetAppInfo still marks the state ready and shows the login page', async () => {
    const { router, currentUser } = await open('/dashboard', user('admin'), () => Promise.reject(new Error('x')))
    expect(router.currentRoute.value.fullPath).toBe('/login')
    expect(appState.ready).toBe(true)
    expect(appState.appInfo).toBeNull()
    expect(currentUser).not.toHaveBeenCalled()
  })

  it('a failing CurrentUser leaves nobody signed in', async () => {
    vi.spyOn(api, 'appInfo').mockResolvedValue(info)
    vi.spyOn(api, 'currentUser').mockRejectedValue(new Error('x'))
    const router = createAppRouter(createMemoryHistory())
    await router.push('/leads')
    expect(router.currentRoute.value.fullPath).toBe('/login')
    expect(appState.appInfo).toEqual(info)
  })

  it('asks the service only on the first navigation', async () => {
    const { router, currentUser } = await open('/dashboard', user('sales'))
    await router.push('/leads')
    await router.push('/accounts')
    expect(currentUser).toHaveBeenCalledTimes(1)
    expect(api.appInfo).toHaveBeenCalledTimes(1)
    expect(router.currentRoute.value.fullPath).toBe('/dashboard')
  })
})
