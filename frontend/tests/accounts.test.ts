// The accounts page.
import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import type { User } from '../src/api/types'
import { $, $$, open, person, result, toastTexts, useHarness } from './harness'

useHarness()

const admin = { ...person('admin'), id: 1, username: 'admin', name: '王经理', roleText: '管理员' }
const sales = { ...person('sales'), roleText: '销售顾问' }

const users: User[] = [
  admin,
  { ...person('admin'), id: 4, username: 'boss2', name: '周总', roleText: '管理员', status: 'disabled' },
  { ...sales, id: 5, username: 'zhaoyang', name: '赵阳' },
]

describe('accounts page', () => {
  it('counts the accounts and marks the own row, whose 停用 is locked', async () => {
    await open('/accounts', { user: admin, service: { ListUsers: vi.fn(async () => users) } })
    expect([$('stat-total').text(), $('stat-admins').text(), $('stat-sales').text()]).toEqual(['3', '1', '1'])
    const rows = $$('table-row')
    expect(rows[0].find('[data-test=account-current]').text()).toBe('当前')
    expect(rows[0].get('[data-test=account-toggle]').attributes('disabled')).toBeDefined()
    expect(rows[1].find('[data-test=account-current]').exists()).toBe(false)
    expect(rows[1].get('[data-test=account-toggle]').text()).toBe('启用')
    expect(rows[2].get('[data-test=account-toggle]').attributes('disabled')).toBeUndefined()
  })

  it('the create form checks the login name before the name, without calling the service', async () => {
    const CreateUser = vi.fn(async () => result(true, '账号创建成功'))
    await open('/accounts', { user: admin, service: { ListUsers: vi.fn(async () => users), CreateUser } })
    await $('accounts-new').trigger('click')
    await $('acc-username').setValue('ab')
    await $('acc-submit').trigger('click')
    expect($('acc-error').text()).toBe('登录账号需为 3-20 位字母、数字或下划线')
    await $('acc-username').setValue('lisi')
    await $('acc-name').setValue('李四')
    await $('acc-password').setValue('12345')
    await $('acc-submit').trigger('click')
    expect($('acc-error').text()).toBe('初始密码长度不能少于 6 位')
    expect(CreateUser).not.toHaveBeenCalled()
  })

  it('a refused disable is an error toast and leaves the list as it was', async () => {
    const ListUsers = vi.fn(async () => users)
    const SetUserEnabled = vi.fn(async () => result(false, '系统至少需要保留一个启用状态的管理员'))
    await open('/accounts', { user: admin, service: { ListUsers, SetUserEnabled } })
    await $$('table-row')[2].get('[data-test=account-toggle]').trigger('click')
    await flushPromises()
    await $('confirm-ok').trigger('click')
    await flushPromises()
    expect(SetUserEnabled).toHaveBeenCalledWith(5, false)
    expect(toastTexts()).toContain('error:系统至少需要保留一个启用状态的管理员')
    expect(ListUsers).toHaveBeenCalledTimes(1)
  })
})
