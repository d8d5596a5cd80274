import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { useListPage } from '../src/composables/useListPage'
import { useAction } from '../src/composables/useAction'
import { useCustomerOptions, useSellers } from '../src/composables/useChoices'
import { firstFailure, passwordRules, type Rule } from '../src/lib/checks'
import { toasts } from '../src/lib/toast'
import { toCents, yuanText } from '../src/lib/format'
import { appState } from '../src/lib/state'
import { listCustomers, type CustomerPage, type CustomerQuery } from '../src/api/customers'
import DataTable from '../src/components/DataTable.vue'
import DictSelect from '../src/components/DictSelect.vue'
import ExportButton from '../src/components/ExportButton.vue'
import FormField from '../src/components/FormField.vue'
import { result } from './answers'

const toastTexts = () => toasts.map((t) => `${t.type}:${t.message}`)

const customerDefaults = (): CustomerQuery => ({
  keyword: '', model: '', source: '', status: '', ownerId: 0, from: '', to: '', page: 1, pageSize: 20,
})
const pageOf = (page: number, total = 45): CustomerPage =>
  ({ list: [], total, pending: 0, page, pageSize: 20, totalPage: Math.ceil(total / 20) })

function bind(methods: Record<string, (...args: unknown[]) => unknown>) {
  const svc: Record<string, ReturnType<typeof vi.fn>> = {}
  for (const [name, fn] of Object.entries(methods)) svc[name] = vi.fn(async (...args: unknown[]) => fn(...args))
  window.App = svc as never
  return svc
}

function customersPage() {
  return useListPage({
    defaults: customerDefaults,
    load: listCustomers,
    exportAs: (q) => ({ kind: 'customers', customer: q }),
  })
}

beforeEach(() => toasts.splice(0))
afterEach(() => {
  delete window.App
})

describe('useListPage', () => {
  it('search goes back to page 1 with the current filter; goto moves the page', async () => {
    const svc = bind({ ListCustomers: (q) => pageOf((q as CustomerQuery).page) })
    const list = customersPage()
    await list.goto(3)
    expect(list.pager.value).toMatchObject({ page: 3, totalPage: 3, total: 45 })
    list.query.keyword = '张'
    await list.search()
    expect(svc.ListCustomers).toHaveBeenLastCalledWith(expect.objectContaining({ keyword: '张', page: 1 }))
    expect(list.query.page).toBe(1)
    expect(list.loading.value).toBe(false)
  })

  it('reset restores every filter and page 1 but keeps the page size', async () => {
    const svc = bind({ ListCustomers: () => pageOf(1) })
    const list = customersPage()
    Object.assign(list.query, { keyword: 'x', status: '战败', ownerId: 4, from: '2026-01-01', page: 5, pageSize: 50 })
    await list.reset()
    expect(svc.ListCustomers).toHaveBeenLastCalledWith({ ...customerDefaults(), pageSize: 50 })
  })

  it('a failed load keeps the previous page and shows the error', async () => {
    let fail = false
    bind({ ListCustomers: () => { if (fail) throw new Error('Error: 数据库繁忙'); return pageOf(2) } })
    const list = customersPage()
    await list.reload()
    const before = list.data.value
    fail = true
    await list.search()
    expect(list.data.value).toBe(before)
    expect(list.loading.value).toBe(false)
    expect(toastTexts()).toEqual(['error:数据库繁忙'])
  })

  it('keeps only the answer of the latest load when two overlap', async () => {
    const answers: ((p: CustomerPage) => void)[] = []
    bind({ ListCustomers: () => new Promise<CustomerPage>((r) => answers.push(r)) })
    const list = customersPage()
    const first = list.goto(2)
    const second = list.goto(3)
    answers[1](pageOf(3))
    await second
    answers[0](pageOf(2))
    await first
    expect(list.data.value?.page).toBe(3)
    expect(list.loading.value).toBe(false)
  })

  it.each([
    ['success', () => result(true, '/tmp/a.xlsx'), ['success:导出成功']],
    ['refusal', () => result(false, '无权限导出'), ['error:无权限导出']],
    ['cancelled save dialog', () => result(false, '已取消导出', 'cancelled'), []],
    // The kind decides, not the text.
    ['refusal worded like a cancel', () => result(false, '已取消导出'), ['error:已取消导出']],
    ['rejection', () => { throw new Error('Error: 磁盘已满') }, ['error:磁盘已满']],
  ])('export answer: %s', async (_name, answer, shown) => {
    const svc = bind({ Export: answer })
    const list = customersPage()
    list.query.keyword = '王'
    list.query.page = 4
    const running = list.exportList()
    expect(list.exporting.value).toBe(true)
    await running
    expect(list.exporting.value).toBe(false)
    expect(toastTexts()).toEqual(shown)
    expect(svc.Export).toHaveBeenCalledWith({
      kind: 'customers',
      customer: { ...customerDefaults(), keyword: '王', page: 1, pageSize: 10000 },
    })
    expect(list.query.page).toBe(4)
  })
})

describe('checks', () => {
  it('the first failing rule wins and later rules are not evaluated', () => {
    const later = vi.fn(() => false)
    const rules: Rule[] = [[() => true, 'a'], [() => false, 'b'], [later, 'c']]
    expect(firstFailure(rules)).toBe('b')
    expect(later).not.toHaveBeenCalled()
    expect(firstFailure([[() => true, 'a']])).toBe('')
  })

  it.each([
    [{ old: '', new1: 'x', new2: 'y' }, false, '请输入当前密码'],
    [{ old: 'a', new1: '12345', new2: '12345' }, false, '新密码长度不能少于 6 位'],
    [{ old: 'a', new1: '123456', new2: '123457' }, false, '两次输入的新密码不一致'],
    [{ old: '123456', new1: '123456', new2: '123456' }, false, ''],
    [{ old: '123456', new1: '123456', new2: '123456' }, true, '新密码不能与当前密码相同'],
    [{ old: 'a', new1: '密码密码密码', new2: '密码密码密码' }, true, ''],
  ])('password rules %#', (fields, rejectSame, message) => {
    expect(firstFailure(passwordRules(fields, rejectSame))).toBe(message)
  })
})

describe('useAction', () => {
  it('a rejection shows its text in the error line and clears saving', async () => {
    const action = useAction()
    const done = vi.fn()
    const running = action.run(() => Promise.reject(new Error('Error: 保存失败')), { done })
    expect(action.saving.value).toBe(true)
    expect(await running).toBeUndefined()
    expect(action.saving.value).toBe(false)
    expect(action.error.value).toBe('保存失败')
    expect(done).not.toHaveBeenCalled()
  })

  it('a refusal is shown like a rejection; toast mode shows both as error toasts', async () => {
    const line = useAction()
    await line.run(async () => result(false, '手机号已存在'))
    expect(line.error.value).toBe('手机号已存在')
    const toasting = useAction('toast')
    await toasting.run(async () => result(false, '无权限'))
    await toasting.run(() => Promise.reject('网络断开'))
    expect(toasting.error.value).toBe('')
    expect(toastTexts()).toEqual(['error:无权限', 'error:网络断开'])
  })

  it('a failing check stops before the call; a second submit while saving is ignored', async () => {
    const action = useAction()
    const call = vi.fn(async () => result(true, '已保存'))
    await action.run(call, { rules: [[() => false, '请填写客户姓名']] })
    expect(call).not.toHaveBeenCalled()
    expect(action.error.value).toBe('请填写客户姓名')
    const first = action.run(call, { okToast: true })
    expect(await action.run(call)).toBeUndefined()
    expect((await first)?.ok).toBe(true)
    expect(call).toHaveBeenCalledTimes(1)
    expect(action.error.value).toBe('')
    expect(toastTexts()).toEqual(['success:已保存'])
  })
})

describe('shared components', () => {
  it('DictSelect offers enabled values plus the value an edited record still holds', async () => {
    appState.dicts = [
      { id: 1, type: 'model', value: '轩逸', sortNo: 1, enabled: true },
      { id: 2, type: 'model', value: '天籁', sortNo: 2, enabled: false },
      { id: 3, type: 'source', value: '到店', sortNo: 1, enabled: true },
    ]
    const options = (props: Record<string, unknown>) =>
      mount(DictSelect, { props: { type: 'model', ...props } }).findAll('option').map((o) => o.text())
    expect(options({ placeholder: '请选择车型' })).toEqual(['请选择车型', '轩逸'])
    expect(options({ keep: '天籁', modelValue: '天籁' })).toEqual(['轩逸', '天籁'])
    expect(options({ keep: '轩逸' })).toEqual(['轩逸'])
    appState.dicts = []
  })

  it('DataTable shows the loading row, the empty row, then rows with slot cells', async () => {
    const columns = [{ key: 'name', label: '姓名' }, { key: 'ops', label: '操作', class: 'ops' }]
    const table = mount(DataTable, {
      props: { columns, rows: [], loading: true, loadingText: '正在加载客户数据…', emptyText: '暂无符合条件的客户', clickable: true },
      slots: { ops: '<button class="op">档案</button>' },
    })
    expect(table.get('[data-test=table-loading]').text()).toBe('正在加载客户数据…')
    await table.setProps({ loading: false })
    expect(table.get('[data-test=table-empty]').text()).toBe('暂无符合条件的客户')
    await table.setProps({ rows: [{ id: 7, name: '张三' }] as never })
    expect(table.get('[data-test=table-row]').text()).toContain('张三')
    await table.get('.op').trigger('click')
    expect(table.emitted('row-click')).toBeUndefined()
    await table.get('[data-test=table-row] td').trigger('click')
    expect(table.emitted('row-click')).toEqual([[{ id: 7, name: '张三' }]])
  })

  it('ExportButton reads 导出中… and is disabled while exporting; FormField marks required', async () => {
    const button = mount(ExportButton, { props: { exporting: true } })
    expect(button.text()).toBe('导出中…')
    expect(button.attributes('disabled')).toBeDefined()
    await button.setProps({ exporting: false })
    expect(button.text()).toBe('导出 Excel')
    const field = mount(FormField, { props: { label: '客户姓名', required: true, limit: 20, modelValue: '' } })
    expect(field.get('label').text()).toBe('客户姓名*')
    expect(field.get('input').attributes('maxlength')).toBe('20')
    await field.get('input').setValue('李四')
    expect(field.emitted('update:modelValue')).toEqual([['李四']])
    await flushPromises()
  })
})

describe('yuanText', () => {
  it.each([
    [21980000, '219800'],
    [1250, '12.5'],
    [1, '0.01'],
    [0, '0'],
    [null, ''],
    [undefined, ''],
  ])('%s cents', (cents, text) => {
    expect(yuanText(cents)).toBe(text)
    if (text) expect(toCents(text)).toBe(cents)
  })
})

describe('call table', () => {
  it('holds every call function of the area modules', async () => {
    const { api } = await import('../src/api')
    const modules = import.meta.glob<Record<string, unknown>>(['../src/api/*.ts', '!../src/api/{index,backend,types}.ts'], { eager: true })
    const inTable = new Set<unknown>(Object.values(api))
    const missing = Object.entries(modules).flatMap(([file, mod]) =>
      Object.entries(mod).filter(([, v]) => typeof v === 'function' && !inTable.has(v)).map(([name]) => `${file}:${name}`))
    expect(Object.keys(modules).length).toBe(17)
    expect(missing).toEqual([])
  })

  it('types every record the pages receive: no any, Json or open records in the area modules', () => {
    const sources = import.meta.glob<string>('../src/api/*.ts', { eager: true, query: '?raw', import: 'default' })
    const untyped = Object.entries(sources).flatMap(([file, text]) =>
      text.split('\n').filter((line) => /\bany\b|\bJson\b|Record<string, unknown>/.test(line.replace(/\/\/.*$/, '')))
        .map((line) => `${file}: ${line.trim()}`))
    expect(untyped).toEqual([])
  })
})

describe('choices', () => {
  const me = { id: 3, username: 'lisi', name: '李四', role: 'sales', roleText: '销售顾问', status: 'enabled', lastLoginAt: '', createdAt: '', mustChange: false }
  const boss = { ...me, id: 1, name: '王经理', role: 'admin' }
  afterEach(() => { appState.user = null })

  it('sellers: administrators get every account, others only themselves; a failure leaves self or nothing', async () => {
    bind({ ListSellers: () => [boss, me] })
    appState.user = boss
    const a = useSellers()
    await a.load()
    expect(a.sellers.value.map((u) => u.id)).toEqual([1, 3])
    appState.user = me
    await a.load()
    expect(a.sellers.value.map((u) => u.id)).toEqual([3])
    bind({ ListSellers: () => { throw new Error('x') } })
    appState.user = boss
    const empty = useSellers('empty')
    const mine = useSellers('self')
    await empty.load()
    await mine.load()
    expect(empty.sellers.value).toEqual([])
    expect(mine.sellers.value.map((u) => u.id)).toEqual([1])
  })

  it('customer options load once; a failure toasts and answers false', async () => {
    const svc = bind({ CustomerOptions: () => { throw new Error('Error: 登录状态已失效') } })
    const c = useCustomerOptions()
    expect(await c.ensure()).toBe(false)
    expect(toastTexts()).toEqual(['error:登录状态已失效'])
    svc.CustomerOptions.mockImplementation(async () => [{ id: 9 }])
    expect(await c.ensure()).toBe(true)
    expect(await c.ensure()).toBe(true)
    expect(svc.CustomerOptions).toHaveBeenCalledTimes(2)
    expect(c.customers.value).toEqual([{ id: 9 }])
  })
})
