// The logs page and its tags.
import { describe, expect, it, vi } from 'vitest'
import { operatorText, resultTone, roleTag } from '../src/views/logs/tags'
import { $, $$, open, result, person, useHarness } from './harness'

useHarness()

const admin = { ...person('admin'), id: 1, username: 'admin', name: '王经理', roleText: '管理员' }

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
    [true, 'green'],
    [false, 'red'],
    [undefined, 'red'],
  ])('a result with ok %j is %s', (ok, tone) => {
    expect(resultTone({ ok })).toBe(tone)
  })
})

describe('logs page', () => {
  it('shows the operator, role and result tags, and the foot', async () => {
    const list = [
      { id: 3, opAt: '2026-03-07 09:00:00', userId: 0, userName: '', role: '', action: '账号登录', target: 'nobody', result: '失败：账号不存在', ok: false },
      { id: 2, opAt: '2026-03-07 08:59:00', userId: 1, userName: '王经理', role: '管理员', action: '导出操作日志', target: 'logs', result: '成功：/tmp/a.xlsx', ok: true },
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
