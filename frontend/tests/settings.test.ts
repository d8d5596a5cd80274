// The settings page.
import { describe, expect, it, vi } from 'vitest'
import { $, $$, has, info, open, result, router, toastTexts, person, useHarness } from './harness'

useHarness()

const admin = { ...person('admin'), id: 1, username: 'admin', name: '王经理', roleText: '管理员' }
const sales = { ...person('sales'), roleText: '销售顾问' }

describe('settings page', () => {
  it('gives a consultant two tabs; ?tab=dicts lands on the password tab', async () => {
    await open('/settings?tab=dicts', { user: sales })
    expect($$('settings-tabs')[0].findAll('.tab').map((t) => t.text())).toEqual(['修改密码', '提醒、数据与关于'])
    expect($('settings-tabs').get('.tab.on').text()).toBe('修改密码')
    expect(has('dict-column')).toBe(false)
  })

  it('an administrator opens the dictionary tab from the address; an empty option is refused without a call', async () => {
    const AddDict = vi.fn(async () => result(true, '字典项已新增'))
    const dicts = [
      { id: 1, type: 'model', value: '海豹 06', sortNo: 10, enabled: true },
      { id: 2, type: 'model', value: '海鸥', sortNo: 20, enabled: false },
    ]
    await open('/settings?tab=dicts', { user: admin, service: { AddDict, ListDicts: vi.fn(async () => dicts) } })
    expect($('settings-tabs').findAll('.tab')).toHaveLength(3)
    expect($$('dict-count').map((c) => c.text())).toEqual(['2', '0', '0'])
    const off = $$('dict-item')[1]
    expect(off.classes()).toContain('off')
    expect(off.get('[data-test=dict-toggle]').text()).toBe('启用')
    await $('dict-input-model').setValue('   ')
    await $('dict-add-model').trigger('click')
    expect(AddDict).not.toHaveBeenCalled()
    expect(toastTexts()).toContain('error:请输入要新增的选项内容')
  })

  it('refuses a five-character new password without calling the service', async () => {
    const ChangePassword = vi.fn(async () => result(true, '密码修改成功'))
    await open('/settings', { user: admin, service: { ChangePassword } })
    await $('settings-pwd-old').setValue('admin123')
    await $('settings-pwd-new1').setValue('12345')
    await $('settings-pwd-new2').setValue('12345')
    await $('settings-pwd-save').trigger('click')
    expect($('settings-pwd-error').text()).toBe('新密码长度不能少于 6 位')
    expect(ChangePassword).not.toHaveBeenCalled()
    expect(router.currentRoute.value.path).toBe('/settings')
  })
  it('names the store the service says is in use: this PC\'s file, or the server without a password', async () => {
    const local = { ...info(true), dataDir: '/home/a/Kestrova', dbPath: '/home/a/Kestrova/kestrova.db' }
    await open('/settings?tab=info', { user: sales, service: { GetAppInfo: vi.fn(async () => local) } })
    expect($('info-store-title').text()).toBe('本地 SQLite')
    expect($('info-db-path').text()).toBe('/home/a/Kestrova/kestrova.db')
    expect($('info-store-note').text()).toBe('所有客户数据保存在本机，不上传云端。建议定期备份数据目录中的数据库文件。')
    expect($('footer-store').text()).toBe('数据本地存储 · 安全可控')

    const store = { mode: 'server', engine: 'PostgreSQL', host: 'db.showroom.lan', port: '5433', database: 'kestrova', user: 'showroom' }
    await open('/settings?tab=info', { user: sales, service: { GetAppInfo: vi.fn(async () => ({ ...local, dbPath: '服务器 db.showroom.lan:5433/kestrova（用户 showroom）', store })) } })
    expect($('info-store-title').text()).toBe('服务器 PostgreSQL')
    expect($('info-server').text()).toBe('db.showroom.lan:5433')
    expect($('info-server-db').text()).toBe('kestrova（用户 showroom）')
    expect(has('info-db-path')).toBe(false)
    expect($('info-store-note').text()).toContain('展厅服务器')
    expect($('footer-store').text()).toBe('数据存放在展厅服务器 · 安全可控')
    await open('/login', { service: { GetAppInfo: vi.fn(async () => ({ ...local, store })) } })
    expect($('login-store-tag').text()).toBe('数据存放在展厅服务器')
  })
})
