// The settings page's choice of where the data lives, its connection test and the migration.
import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { $, has, open, person, result, toastTexts, useHarness } from './harness'
import { answerConfirm, confirmState } from '../src/lib/confirm'
import type { StoreSetting } from '../src/api/storage'

useHarness()

const admin = { ...person('admin'), id: 1, username: 'admin', name: '王经理', roleText: '管理员' }
const local: StoreSetting = {
  mode: 'local', host: '', port: 5432, database: '', user: '', hasPassword: false,
  inUse: 'local', inUseText: '/home/u/.config/Kestrova/kestrova.db', fromEnvironment: false,
}
const saved: StoreSetting = { ...local, mode: 'server', host: 'db.lan', database: 'kestrova', user: 'showroom', hasPassword: true }

describe('data storage choice', () => {
  it('is not offered to a consultant', async () => {
    const GetStoreSetting = vi.fn(async () => local)
    await open('/settings?tab=info', { user: person('sales'), service: { GetStoreSetting, GetReminderSettings: vi.fn(async () => ({})) } })
    expect(has('store-card')).toBe(false)
    expect(GetStoreSetting).not.toHaveBeenCalled()
  })

  it('checks the fields before testing, sends the port as a number and shows the answer until the form changes', async () => {
    const TestServerConnection = vi.fn(async () => result(false, '连接失败：用户名或密码不正确'))
    const SaveStoreSetting = vi.fn(async () => result(true, '已保存服务器设置，重新启动软件后生效'))
    const GetStoreSetting = vi.fn(async () => local)
    await open('/settings?tab=info', {
      user: admin,
      service: { GetStoreSetting, TestServerConnection, SaveStoreSetting, GetReminderSettings: vi.fn(async () => ({})), ListBackups: vi.fn(async () => ({ dir: '', list: [], health: { state: 'ok' } })) },
    })
    expect($('store-in-use').text()).toBe('本机：/home/u/.config/Kestrova/kestrova.db')
    expect(has('store-host')).toBe(false)
    await $('store-mode-server').setValue(true)
    await $('store-test').trigger('click')
    expect($('store-error').text()).toBe('请输入服务器地址')
    await $('store-host').setValue(' db.lan ')
    await $('store-port').setValue('65536')
    await $('store-test').trigger('click')
    expect($('store-error').text()).toBe('端口需为 1-65535 之间的数字')
    expect(TestServerConnection).not.toHaveBeenCalled()

    await $('store-port').setValue('5433')
    await $('store-database').setValue('kestrova')
    await $('store-user').setValue('showroom')
    await $('store-password').setValue('pw')
    await $('store-test').trigger('click')
    await flushPromises()
    expect(TestServerConnection).toHaveBeenCalledWith({ mode: 'server', host: 'db.lan', port: 5433, database: 'kestrova', user: 'showroom', password: 'pw' })
    expect($('store-test-result').text()).toBe('连接失败：用户名或密码不正确')
    expect($('store-test-result').attributes('data-ok')).toBe('no')
    await $('store-password').setValue('pw2')
    expect(has('store-test-result')).toBe(false)

    GetStoreSetting.mockImplementation(async () => saved)
    await $('store-save').trigger('click')
    await flushPromises()
    expect(SaveStoreSetting).toHaveBeenCalledWith(expect.objectContaining({ mode: 'server', password: 'pw2' }))
    expect(toastTexts()).toContain('success:已保存服务器设置，重新启动软件后生效')
    // Reloaded: the password field is empty again and says one is kept.
    expect(($('store-password').element as HTMLInputElement).value).toBe('')
    expect($('store-password').attributes('placeholder')).toBe('已保存，留空则不变')
    expect(has('store-migrate')).toBe(true)
  })

  it('migrates only after the confirmation; a refusal is shown in the box', async () => {
    const MigrateToServer = vi.fn(async () => result(false, '服务器数据库不是空的：迁移只写入一个新建的空数据库'))
    await open('/settings?tab=info', {
      user: admin,
      service: { GetStoreSetting: vi.fn(async () => saved), MigrateToServer, GetReminderSettings: vi.fn(async () => ({})), ListBackups: vi.fn(async () => ({ dir: '', list: [], health: { state: 'ok' } })) },
    })
    await $('store-migrate').trigger('click')
    expect(confirmState.open).toBe(true)
    expect(confirmState.message).toContain('db.lan:5432/kestrova')
    answerConfirm(false)
    await flushPromises()
    expect(MigrateToServer).not.toHaveBeenCalled()

    await $('store-migrate').trigger('click')
    answerConfirm(true)
    await flushPromises()
    expect(MigrateToServer).toHaveBeenCalledTimes(1)
    expect($('store-migrate-error').text()).toBe('服务器数据库不是空的：迁移只写入一个新建的空数据库')
  })

  it('offers no migration while this run already uses the server', async () => {
    await open('/settings?tab=info', {
      user: admin,
      service: { GetStoreSetting: vi.fn(async () => ({ ...saved, inUse: 'server', inUseText: '服务器 db.lan/kestrova', fromEnvironment: true })), GetReminderSettings: vi.fn(async () => ({})), ListBackups: vi.fn(async () => ({ dir: '', list: [], health: { state: 'ok' } })) },
    })
    expect($('store-in-use').text()).toBe('服务器 db.lan/kestrova')
    expect(has('store-env')).toBe(true)
    expect(has('store-migrate')).toBe(false)
  })
})
