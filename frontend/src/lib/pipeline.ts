// Pure pieces of the pipeline forms: customer choices, the order form's money and the loss
// chart's bars.
import type { Customer } from '../api/customers'
import type { Order, OrderInput } from '../api/orders'
import type { LossDistItem } from '../api/losses'
import { toCents, today, yuanText } from './format'

// An option text of the customer choices: the parts joined by " · ", absent ones left out.
export const customerLabel = (...parts: (string | undefined)[]): string => parts.filter((p) => p).join(' · ')

// The choices of a form editing a record whose customer is not among them (the options hold at
// most 500 customers and leave lost ones out): that customer is added, so the choice shows it.
export function withRecordCustomer(
  list: readonly Customer[],
  record: { customerId: number; customerName: string; customerCode: string } | null | undefined,
): readonly Customer[] {
  if (!record || record.customerId <= 0 || list.some((c) => c.id === record.customerId)) return list
  const c: Customer = {
    id: record.customerId, code: record.customerCode, name: record.customerName, phone: '', gender: '', model: '',
    color: '', budget: '', source: '', status: '', ownerId: 0, ownerName: '', remark: '', createdAt: '',
    updatedAt: '', lastFollowAt: '', nextFollowAt: '',
  }
  return [c, ...list]
}

// ---- order form ----

export interface OrderFields {
  id: number
  customerId: number
  model: string
  vin: string
  price: string
  deposit: string
  dealDate: string
  sellerId: number
  deliveryDate: string
  deliveryPlace: string
}

export function orderFields(order: Order | null | undefined, customerId: number, userId: number): OrderFields {
  return {
    id: order?.id ?? 0,
    customerId: order?.customerId || customerId || 0,
    model: order?.model ?? '',
    vin: order?.vin ?? '',
    price: order ? yuanText(order.priceCents) : '',
    deposit: order ? yuanText(order.depositCents) : '',
    dealDate: order?.dealDate || today(),
    sellerId: order?.sellerId || userId || 0,
    deliveryDate: order?.deliveryDate ?? '',
    deliveryPlace: order?.deliveryPlace ?? '',
  }
}

// The balance shown while typing: never below 0.
export const balanceCents = (price: string, deposit: string): number => Math.max(0, toCents(price) - toCents(deposit))

export function orderInput(f: OrderFields): OrderInput {
  const priceCents = toCents(f.price)
  const depositCents = toCents(f.deposit)
  return {
    id: f.id,
    customerId: Number(f.customerId),
    model: f.model,
    vin: f.vin.trim().toUpperCase(),
    priceCents,
    depositCents,
    balanceCents: priceCents - depositCents,
    dealDate: f.dealDate,
    sellerId: Number(f.sellerId),
    deliveryDate: f.deliveryDate,
    deliveryPlace: f.deliveryPlace,
  }
}

// ---- loss chart ----

export interface LossBar {
  reason: string
  count: number
  // Bar width in percent of the row: the largest count is 100, none below 4.
  width: number
  // The share of all losses, rounded to a whole percent.
  percent: number
}

export const MIN_BAR = 4

export function lossBars(dist: readonly LossDistItem[] | null | undefined): LossBar[] {
  const list = dist ?? []
  const max = Math.max(0, ...list.map((d) => d.count))
  return list.map((d) => ({
    reason: d.reason,
    count: d.count,
    width: max > 0 ? Math.max(MIN_BAR, (d.count / max) * 100) : MIN_BAR,
    percent: Math.round(d.ratio),
  }))
}
