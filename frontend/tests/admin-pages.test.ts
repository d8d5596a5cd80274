import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import type { ReportData, ReportRow } from '../src/api/report'
import type { User } from '../src/api/types'
import { averageDealCents, barWidth, largestAmount, pct1 } from '../src/views/report/figures'
import { operatorText, resultTone, roleTag } from '../src/views/logs/tags'
import { $, $$, has, open, person, result, router, toastTexts, useHarness } from './harness'

useHarness()

const admin = { ...person('admin'), id: 1, username: 'admin', name: '王经理', roleText: '管理员' }
const sales = { ...person('sales'), roleText: '销售顾问' }

describe('report figures', () => {
  it.each([
    [[], 1],
    [[{ amount: 0 }, { amount: 0 }], 1],
    [[{ amount: 500 }, { amount: 2000 }, { amount: 0 }], 2000],
  ])('largestAmount(%j) = %d', (rows, top) => {
    expect(largestAmount(rows)).toBe(top)
  })

  it.each([
    [0, 1, 3],
    [1, 100, 3],
    [50, 100, 50],
    [100, 100, 100],
    [2000, 0, 100],
  ])('barWidth(%d of %d) = %d %%', (amount, largest, width) => {
    expect(barWidth(amount, largest)).toBe(width)
  })

  it.each([
    [{ deals: 3, amount: 100000 }, 33333],
    [{ deals: 2, amount: 5 }, 3],
    [{ deals: 0, amount: 100000 }, 0],
    [undefined, 0],
  ])('averageDealCents(%j) = %d', (total, cents) => {
    expect(averageDealCents(total)).toBe(cents)
  })

  it('ratios show one decimal', () => {
    expect([pct1(100 / 3), pct1(25), pct1(0), pct1(undefined), pct1(250)]).toEqual(['33.3', '25.0', '0.0', '0.0', '250.0'])
  })
})

describe('log tags', () => {
  it.each([
    [{ userName: '王经理', role: '管理员' }, '王经理', '管理员', 'purple'],
    [{ userName: '张三', role: '销售顾问' }, '张三', '销售顾问', 'cyan'],
    [{ userName: '', role: '' }, '系统', '系统', 'gray'],
    [{ userName: '系统', role: 'system' }, '系统', '系统', 'gray'],
    [{ userName: '系统', role: '系统' }, '系统', '系统', 'gray'],
  ])('%j shows operator %s and a %s tag in %s', (row, operator, text, tone) => {
    expect(operatorText(row)).toBe(operator)
    expect(roleTag(row)).toEqual({ text, tone })
  })

  it.each([
    ['成功', 'green'],
    ['成功：/home/wang/导出/客户线索_20260314_0905.xlsx', 'green'],
    ['失败：密码错误', 'red'],
    ['失败：账号不存在', 'red'],
    ['', 'red'],
  ])('result %j is %s', (text, tone) => {
    expect(resultTone(text)).toBe(tone)
  })
})

const row = (over: Partial<ReportRow>): ReportRow => ({
  sellerId: 2, sellerName: '赵阳', leads: 0, drives: 0, deals: 0, losses: 0, amount: 0, conversion: 0, lossRate: 0, ...over,
})
const reportOf = (rows: ReportRow[], total: Partial<ReportRow> = {}): ReportData =>
  ({ rows, total: row({ sellerId: 0, sellerName: '合计', ...total }), from: '2026-03-01', to: '2026-03-07' })

describe('reports page', () => {
  it('a consultant gets no account choice and asks with seller 0; the sub-heading shows the answer\'s dates', async () => {
    const Report = vi.fn(async () => reportOf([row({ leads: 4, deals: 1, amount: 0, conversion: 25 })], { leads: 4, deals: 1, conversion: 25 }))
    const ListSellers = vi.fn(async () => [])
    await open('/reports', { user: sales, service: { Report, ListSellers } })
    expect(has('report-seller-choice')).toBe(false)
    expect(ListSellers).not.toHaveBeenCalled()
    expect(Report).toHaveBeenCalledWith(expect.stringMatching(/^\d{4}-\d{2}-01$/), expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/), 0)
    expect($('report-sub').text()).toBe('2026-03-01 至 2026-03-07 · 整体转化率 25.0%')
  })

  it('stops before asking when a bound is cleared or the range is reversed', async () => {
    const Report = vi.fn(async () => reportOf([]))
    await open('/reports', { user: admin, service: { Report, ListSellers: vi.fn(async () => [admin]) } })
    expect(Report).toHaveBeenCalledTimes(1)
    await $('range-from').setValue('')
    await $('filter-search').trigger('click')
    await $('range-from').setValue('2026-03-09')
    await $('range-to').setValue('2026-03-08')
    await $('filter-search').trigger('click')
    expect(Report).toHaveBeenCalledTimes(1)
    expect(toastTexts()).toEqual(['error:请选择统计时间范围', 'error:开始日期不能晚于结束日期'])
  })

  it('draws every bar at 3 % when all amounts are 0, and averages the deal price to whole cents', async () => {
    const rows = [row({ sellerId: 2, leads: 3 }), row({ sellerId: 3, sellerName: '刘思雨', drives: 1 })]
    await open('/reports', { user: admin, service: { Report: vi.fn(async () => reportOf(rows, { deals: 3, amount: 100000 })), ListSellers: vi.fn(async () => []) } })
    const widths = $$('report-bar').map((b) => (b.find('.fill').element as HTMLElement).style.width)
    expect(widths).toEqual(['3%', '3%'])
    expect($('report-average').text()).toBe('¥333.33')
  })
})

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
})

describe('logs page', () => {
  it('shows the operator, role and result tags, and the foot', async () => {
    const list = [
      { id: 3, opAt: '2026-03-07 09:00:00', userId: 0, userName: '', role: '', action: '账号登录', target: 'nobody', result: '失败：账号不存在' },
      { id: 2, opAt: '2026-03-07 08:59:00', userId: 1, userName: '王经理', role: '管理员', action: '导出操作日志', target: 'logs', result: '成功：/tmp/a.xlsx' },
    ]
    await open('/logs', {
      user: admin,
      service: {
        LogActions: vi.fn(async () => ['导出操作日志', '账号登录']),
        ListLogs: vi.fn(async () => ({ list, total: 2, page: 1, pageSize: 20, totalPage: 1 })),
      },
    })
    const cells = $$('table-row').map((r) => r.findAll('td').map((c) => c.text()))
    expect(cells[0].slice(1, 3)).toEqual(['系统', '系统'])
    const tags = $$('table-row').map((r) => r.findAll('.tag').map((t) => t.classes().find((c) => c !== 'tag')))
    expect(tags).toEqual([['gray', 'red'], ['purple', 'green']])
    expect($('logs-action').findAll('option').map((o) => o.text())).toEqual(['全部操作类型', '导出操作日志', '账号登录'])
    expect($('logs-foot').text()).toMatch(/^共 2 条日志/)
  })
})
