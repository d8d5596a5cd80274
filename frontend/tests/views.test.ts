import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { appState } from '../src/lib/state'
import { $, has, escape, toastTexts, open, person, result, info, router, wrapper, useHarness } from './harness'

useHarness()

describe('login page', () => {
  it('on an empty database opens the create form and can switch to the login form', async () => {
    await open('/dashboard', { hasUsers: false })
    expect(router.currentRoute.value.path).toBe('/login')
    expect($('login-title').text()).toBe('初始化系统')
    expect(($('create-username').element as HTMLInputElement).value).not.toBe('')
    await $('create-to-login').trigger('click')
    expect($('login-title').text()).toBe('登录系统')
    expect($('login-tip').text()).toBe('系统检测到尚未创建管理员账号，可先创建管理员再登录。')
    expect($('login-to-create').text()).toBe('创建管理员账号')
  })

  it('with accounts present shows the login form without the create link', async () => {
    await open('/login')
    expect($('login-title').text()).toBe('登录系统')
    expect(has('login-to-create')).toBe(false)
    expect(has('login-tip')).toBe(false)
    expect(has('create-form')).toBe(false)
  })

  it.each([
    [{ name: ' ', username: 'admin', password: 'secret1', confirm: 'secret1' }, '请输入管理员姓名'],
    [{ name: '王经理', username: 'ab', password: 'secret1', confirm: 'secret1' }, '登录账号需为 3-20 位字母、数字或下划线'],
    [{ name: '王经理', username: 'wang-li', password: 'secret1', confirm: 'secret1' }, '登录账号需为 3-20 位字母、数字或下划线'],
    [{ name: '王经理', username: 'admin', password: '12345', confirm: '12345' }, '密码长度不能少于 6 位'],
    [{ name: '王经理', username: 'admin', password: 'secret1', confirm: 'secret2' }, '两次输入的密码不一致'],
  ])('create form stops on %j with its message, without calling the service', async (form, message) => {
    const svc = await open('/login', { hasUsers: false })
    await $('create-name').setValue(form.name)
    await $('create-username').setValue(form.username)
    await $('create-password').setValue(form.password)
    await $('create-confirm').setValue(form.confirm)
    await $('create-form').trigger('submit')
    expect($('login-error').text()).toBe(message)
    expect(svc.CreateFirstAdmin).not.toHaveBeenCalled()
  })

  it('creating the administrator switches to the login form with the name filled in', async () => {
    const svc = await open('/login', { hasUsers: false })
    await $('create-name').setValue(' 王经理 ')
    await $('create-username').setValue(' boss_01 ')
    await $('create-password').setValue('secret1')
    await $('create-confirm').setValue('secret1')
    await $('create-form').trigger('submit')
    await flushPromises()
    expect(svc.CreateFirstAdmin).toHaveBeenCalledWith('boss_01', '王经理', 'secret1')
    expect(toastTexts()).toContain('success:管理员账号创建成功')
    expect(appState.appInfo?.hasUsers).toBe(true)
    expect($('login-title').text()).toBe('登录系统')
    expect(($('login-username').element as HTMLInputElement).value).toBe('boss_01')
    expect(($('login-password').element as HTMLInputElement).value).toBe('')
    expect(has('login-to-create')).toBe(false)
  })

  it('without an answer from GetAppInfo keeps the login form, whose call then shows the error', async () => {
    await open('/dashboard', { service: { GetAppInfo: vi.fn(async () => { throw new Error('x') }) } })
    expect(router.currentRoute.value.path).toBe('/login')
    expect($('login-title').text()).toBe('登录系统')
    expect(has('login-to-create')).toBe(true)
    await $('login-username').setValue('admin')
    await $('login-password').setValue('secret1')
    await $('login-form').trigger('submit')
    await flushPromises()
    expect($('login-error').text()).toBe('应用服务未就绪，请重新启动软件')
  })

  it.each([
    ['a refusal', async () => ({ ok: false, message: '用户名或密码错误', user: null, mustChange: false }), '用户名或密码错误'],
    ['a rejection', async () => { throw new Error('Error: 数据初始化失败：disk I/O error') }, '数据初始化失败：disk I/O error'],
  ])('%s is shown in the error line and the button comes back', async (_, login, message) => {
    await open('/login', { service: { Login: vi.fn(login) } })
    await $('login-username').setValue('admin')
    await $('login-password').setValue('secret1')
    await $('login-form').trigger('submit')
    await flushPromises()
    expect($('login-error').text()).toBe(message)
    expect($('login-submit').text()).toBe('登 录')
    expect($('login-submit').attributes('disabled')).toBeUndefined()
  })

  it('an empty name or password stops before the service', async () => {
    const Login = vi.fn()
    await open('/login', { service: { Login } })
    await $('login-username').setValue('   ')
    await $('login-password').setValue('secret1')
    await $('login-form').trigger('submit')
    expect($('login-error').text()).toBe('请输入登录账号和密码')
    expect(Login).not.toHaveBeenCalled()
  })

  it('signing in greets the user, loads the dictionaries and opens the dashboard', async () => {
    const user = person('admin')
    const Login = vi.fn(async () => ({ ok: true, message: '登录成功', user, mustChange: false }))
    const ListDicts = vi.fn(async () => [{ id: 1, type: 'model', value: 'A', sortNo: 1, enabled: true }])
    await open('/login', { service: { Login, ListDicts } })
    await $('login-username').setValue(' lisi ')
    await $('login-password').setValue(' pw 123 ')
    await $('login-form').trigger('submit')
    await flushPromises()
    expect(Login).toHaveBeenCalledWith('lisi', ' pw 123 ')
    expect(router.currentRoute.value.path).toBe('/dashboard')
    expect(toastTexts()).toContain('success:欢迎回来，李四')
    expect(appState.dicts).toHaveLength(1)
    expect(has('pwd-dialog')).toBe(false)
  })
})

describe('application frame', () => {
  const menu = () => wrapper!.findAll('.side-group').map((g) => [
    g.get('.side-group-label').text(), ...g.findAll('.side-item').map((i) => i.text()),
  ])

  it('a consultant sees 系统管理 with 系统设置 only; an administrator sees all three', async () => {
    await open('/dashboard', { user: person('sales') })
    expect(menu()[2]).toEqual(['系统管理', '系统设置'])
    expect(menu()[0]).toHaveLength(7)
    expect($('user-role').text()).toBe('销售顾问')
    wrapper!.unmount()
    await open('/dashboard', { user: person('admin') })
    expect(menu()[2]).toEqual(['系统管理', '账号管理', '系统设置', '操作日志'])
    expect($('user-role').text()).toBe('管理员')
  })

  it('highlights the current item, and 客户线索 on a customer profile', async () => {
    await open('/customers/42', { user: person('sales') })
    expect(wrapper!.findAll('.side-item.on').map((i) => i.text())).toEqual(['客户线索'])
    await $('nav-reports').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/reports')
    expect(wrapper!.findAll('.side-item.on').map((i) => i.text())).toEqual(['统计报表'])
  })

  it('sign-out asks first; cancelling keeps the user, confirming signs out even if the call fails', async () => {
    const svc = await open('/dashboard', { user: person('sales'), service: { Logout: vi.fn(async () => { throw new Error('x') }) } })
    await $('user-chip').trigger('click')
    await $('menu-logout').trigger('click')
    await flushPromises()
    expect(has('user-menu')).toBe(false)
    expect(wrapper!.get('[data-test=confirm] .confirm-message').text()).toBe('确定要退出当前账号吗？')
    await $('confirm-cancel').trigger('click')
    await flushPromises()
    expect(svc.Logout).not.toHaveBeenCalled()
    expect(appState.user).not.toBeNull()

    await $('user-chip').trigger('click')
    await $('menu-logout').trigger('click')
    await flushPromises()
    await $('confirm-ok').trigger('click')
    await flushPromises()
    expect(svc.Logout).toHaveBeenCalledTimes(1)
    expect(appState.user).toBeNull()
    expect(router.currentRoute.value.path).toBe('/login')
  })

  it('修改密码 in the user menu opens the password tab and closes the menu', async () => {
    await open('/dashboard', { user: person('admin') })
    await $('user-chip').trigger('click')
    await $('menu-password').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/settings?tab=password')
    expect(has('user-menu')).toBe(false)
  })

  it('after a reset, signing in forces a new password in a dialog that cannot be dismissed', async () => {
    const user = person('sales', true)
    const ChangePassword = vi.fn(async (old: string) =>
      old === 'init01' ? result(true, '密码修改成功') : result(false, '当前密码不正确'))
    await open('/login', {
      service: { Login: vi.fn(async () => ({ ok: true, message: '登录成功', user, mustChange: true })), ChangePassword },
    })
    await $('login-username').setValue('lisi')
    await $('login-password').setValue('init01')
    await $('login-form').trigger('submit')
    await flushPromises()
    expect(toastTexts()).toContain('info:请先修改初始密码')
    expect(router.currentRoute.value.fullPath).toBe('/settings?tab=password')
    expect(has('pwd-dialog')).toBe(true)
    expect(has('modal-close')).toBe(false)

    escape()
    await $('modal-mask').trigger('mousedown')
    await flushPromises()
    expect(has('pwd-dialog')).toBe(true)

    const fill = async (old: string, new1: string, new2: string) => {
      await $('pwd-old').setValue(old)
      await $('pwd-new1').setValue(new1)
      await $('pwd-new2').setValue(new2)
      await $('pwd-save').trigger('click')
      await flushPromises()
      return has('pwd-error') ? $('pwd-error').text() : ''
    }
    expect(await fill('', 'newpass1', 'newpass1')).toBe('请输入当前密码')
    expect(await fill('init01', '12345', '12345')).toBe('新密码长度不能少于 6 位')
    expect(await fill('init01', 'newpass1', 'newpass2')).toBe('两次输入的新密码不一致')
    expect(ChangePassword).not.toHaveBeenCalled()
    expect(await fill('wrong1', 'newpass1', 'newpass1')).toBe('当前密码不正确')
    expect(await fill('init01', 'newpass1', 'newpass1')).toBe('')
    expect(ChangePassword).toHaveBeenLastCalledWith('init01', 'newpass1')
    expect(has('pwd-dialog')).toBe(false)
    expect(appState.user?.mustChange).toBe(false)
    expect(toastTexts()).toContain('success:密码修改成功')
  })

  it('the forced dialog offers sign-out, which asks first', async () => {
    await open('/settings?tab=password', { user: person('sales', true) })
    expect(has('pwd-dialog')).toBe(true)
    await $('pwd-logout').trigger('click')
    await flushPromises()
    expect(wrapper!.get('[data-test=confirm] .modal-title').text()).toBe('退出登录')
    await $('confirm-ok').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/login')
    expect(has('pwd-dialog')).toBe(false)
  })

  it('shows the version in the footer and each page its heading', async () => {
    await open('/orders', { user: person('admin') })
    expect($('shell-footer').text()).toContain('Lumaret Kestrova v1.0.0')
    expect($('page').get('h1').text()).toBe('成交订单')
  })

  it('footer and side-menu foot carry their fixed texts; a missing version reads 1.0.0', async () => {
    await open('/dashboard', {
      user: person('sales'),
      service: { GetAppInfo: vi.fn(async () => ({ productName: 'Lumaret Kestrova', hasUsers: true })) },
    })
    const parts = wrapper!.findAll('[data-test=shell-footer] > span').map((s) => s.text())
    expect(parts).toHaveLength(3)
    expect(parts[0]).toMatch(/Brenholt Lumaret Kestrova v1\.0\.0$/)
    expect(wrapper!.get('[data-test=shell-footer] b').text()).toBe('Brenholt')
    expect(parts[2]).toBe('数据本地存储 · 安全可控')
    expect(wrapper!.get('.side-foot').text()).toMatch(/^Brenholt · 售后支持/)
  })
})

describe('header search', () => {
  const hit = (id: number, name: string, status = '跟进中') =>
    ({ id, code: `KH-2026-${String(id).padStart(4, '0')}`, name, phone: `1380000${String(id).padStart(4, '0')}`, status, ownerName: '赵阳' })

  it('Ctrl+K opens it anywhere; the arrows move, Enter opens the profile, Escape closes', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const SearchCustomers = vi.fn(async (kw: string) => (kw === 'wlx' ? [hit(1, '王立新'), hit(2, '王丽新', '战败')] : []))
      await open('/dashboard', { user: person('sales'), service: { SearchCustomers } })
      const input = $('head-search-input').element as HTMLInputElement
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true }))
      await flushPromises()
      expect(document.activeElement).toBe(input)
      await $('head-search-input').setValue('wlx')
      expect($('head-search-list').text()).toContain('正在查找…')
      await vi.advanceTimersByTimeAsync(200)
      await flushPromises()
      expect(SearchCustomers).toHaveBeenCalledWith('wlx')
      const names = () => wrapper!.findAll('[data-test=head-search-hit] .hit-name').map((n) => n.text())
      expect(names()).toEqual(['王立新', '王丽新'])
      const marked = () => wrapper!.get('[data-test=head-search-hit].on .hit-name').text()
      expect(marked()).toBe('王立新')
      await $('head-search-input').trigger('keydown', { key: 'ArrowDown' })
      expect(marked()).toBe('王丽新')
      await $('head-search-input').trigger('keydown', { key: 'ArrowDown' })
      expect(marked()).toBe('王立新')
      await $('head-search-input').trigger('keydown', { key: 'ArrowUp' })
      await $('head-search-input').trigger('keydown', { key: 'Enter' })
      await flushPromises()
      expect(router.currentRoute.value.path).toBe('/customers/2')
      expect(has('head-search-list')).toBe(false)

      await $('head-search-input').trigger('focus')
      await $('head-search-input').setValue('zz')
      await vi.advanceTimersByTimeAsync(200)
      await flushPromises()
      expect($('head-search-list').text()).toContain('没有找到匹配的客户')
      await $('head-search-input').trigger('keydown', { key: 'Escape' })
      expect(has('head-search-list')).toBe(false)
    } finally {
      vi.useRealTimers()
    }
  })

  it('shows only the answer to the latest text, and a failure as its text', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const answers: Record<string, (v: unknown) => void> = {}
      const SearchCustomers = vi.fn((kw: string) => new Promise((resolve) => { answers[kw] = resolve }))
      await open('/dashboard', { user: person('admin'), service: { SearchCustomers } })
      await $('head-search-input').trigger('focus')
      await $('head-search-input').setValue('wang')
      await vi.advanceTimersByTimeAsync(200)
      await $('head-search-input').setValue('wangl')
      await vi.advanceTimersByTimeAsync(200)
      answers.wangl([hit(3, '王立')])
      answers.wang([hit(4, '王五'), hit(3, '王立')])
      await flushPromises()
      expect(wrapper!.findAll('[data-test=head-search-hit] .hit-name').map((n) => n.text())).toEqual(['王立'])
      SearchCustomers.mockImplementation(async () => { throw new Error('数据库忙') })
      await $('head-search-input').setValue('138')
      await vi.advanceTimersByTimeAsync(200)
      await flushPromises()
      expect($('head-search-list').text()).toContain('数据库忙')
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('damaged database alert', () => {
  const overview = (state: string, suggested = '') => ({
    dir: '/data/backups',
    list: [],
    health: { state, message: '数据库文件检查未通过（Tree 5 page 5: invalid page）。', suggested, suggestedAt: suggested ? '2026-03-06 09:00:00' : '' },
  })

  it('tells an administrator once the check finds damage and restores the offered backup on confirmation', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const answers = [overview('checking'), overview('damaged', 'Kestrova 数据备份 20260306_090000.zip')]
      const svc = await open('/dashboard', {
        user: person('admin'),
        service: {
          ListBackups: vi.fn(async () => answers.shift() ?? overview('ok')),
          RestoreBackup: vi.fn(async () => result(true, '数据已恢复，请重新登录')),
        },
      })
      expect(has('backup-alert')).toBe(false)
      await vi.advanceTimersByTimeAsync(1600)
      await flushPromises()
      expect($('backup-alert').text()).toContain('数据库文件检查未通过')
      expect($('backup-alert').text()).toContain('最近一次完好的自动备份：2026-03-06 09:00:00')

      await $('backup-alert-restore').trigger('click')
      await flushPromises()
      expect(wrapper!.get('[data-test=confirm] .confirm-message').text()).toContain('将恢复 2026-03-06 09:00:00 的自动备份')
      await $('confirm-ok').trigger('click')
      await flushPromises()
      expect(svc.RestoreBackup).toHaveBeenCalledWith('Kestrova 数据备份 20260306_090000.zip')
      expect(appState.user).toBeNull()
      expect(router.currentRoute.value.path).toBe('/login')
      expect(toastTexts()).toContain('success:数据已恢复，请重新登录')
    } finally {
      vi.useRealTimers()
    }
  })

  it('says nothing to a consultant or when the file is sound, and asks nothing of the service for a consultant', async () => {
    const list = vi.fn(async () => overview('ok'))
    await open('/dashboard', { user: person('admin'), service: { ListBackups: list } })
    expect(has('backup-alert')).toBe(false)
    expect(list).toHaveBeenCalledTimes(1)
    const sales = vi.fn(async () => overview('damaged'))
    await open('/dashboard', { user: person('sales'), service: { ListBackups: sales } })
    expect(sales).not.toHaveBeenCalled()
  })
})
