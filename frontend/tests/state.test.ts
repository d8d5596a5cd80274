import { afterEach, describe, expect, it, vi } from 'vitest'
import { NOT_READY, api, callBackend, errorText } from '../src/api'
import { appState, avatarInitial, dictOptions, loadDicts, roleLabel } from '../src/lib/state'
import type { DictItem } from '../src/api/types'

afterEach(() => {
  delete window.App
  vi.restoreAllMocks()
})

describe('callBackend', () => {
  it('passes the arguments in order and answers the bound promise', async () => {
    const login = vi.fn().mockResolvedValue({ ok: true })
    window.App = { Login: login }
    await expect(api.login('admin', 'secret1')).resolves.toEqual({ ok: true })
    expect(login).toHaveBeenCalledWith('admin', 'secret1')
  })

  it.each([
    ['no bridge', undefined],
    ['method not bound', { Logout: vi.fn() }],
    ['inherited name', {}],
  ])('rejects with the not-ready text: %s', async (_, app) => {
    window.App = app as never
    const name = _ === 'inherited name' ? 'toString' : 'Login'
    await expect(callBackend(name)).rejects.toThrow(NOT_READY)
  })

  it('turns a bound function that throws into a rejection', async () => {
    window.App = { Login: () => { throw new Error('boom') } }
    await expect(callBackend('Login')).rejects.toThrow('boom')
  })

  it('rejections keep the service text', async () => {
    window.App = { ListDicts: () => Promise.reject(new Error('登录状态已失效，请重新登录')) }
    await expect(api.listDicts().catch(errorText)).resolves.toBe('登录状态已失效，请重新登录')
  })
})

describe('errorText', () => {
  it.each([
    [undefined, '操作失败'],
    [null, '操作失败'],
    [new Error('Error: 数据库无法访问'), '数据库无法访问'],
    ['Error:   权限不足', '权限不足'],
    ['只能操作自己名下的客户', '只能操作自己名下的客户'],
    [{ message: '保存失败：disk full' }, '保存失败：disk full'],
    [new Error(''), '操作失败'],
    [42, '42'],
  ])('errorText(%j) = %s', (e, text) => {
    expect(errorText(e)).toBe(text)
  })
})

describe('state helpers', () => {
  const item = (id: number, type: string, value: string, enabled = true): DictItem =>
    ({ id, type, value, sortNo: id, enabled })

  it('dictOptions lists enabled values of one type in state order', () => {
    appState.dicts = [
      item(1, 'model', '星越L'), item(2, 'model', '缤越', false), item(3, 'reason', '价格'),
      item(4, 'model', '博越'), item(5, 'source', '展厅'),
    ]
    expect(dictOptions('model')).toEqual(['星越L', '博越'])
    expect(dictOptions('reason')).toEqual(['价格'])
    expect(dictOptions('colour')).toEqual([])
  })

  it('loadDicts empties the list when the service fails', async () => {
    appState.dicts = [item(1, 'model', 'A')]
    window.App = { ListDicts: () => Promise.reject(new Error('x')) }
    await loadDicts()
    expect(appState.dicts).toEqual([])
  })

  it('roleLabel and avatarInitial', () => {
    expect([roleLabel('admin'), roleLabel('sales'), roleLabel('Admin'), roleLabel(undefined)])
      .toEqual(['管理员', '销售顾问', '销售顾问', '销售顾问'])
    expect([avatarInitial('张三'), avatarInitial(''), avatarInitial(undefined), avatarInitial('𠮷野')])
      .toEqual(['张', '?', '?', '𠮷'])
  })
})
