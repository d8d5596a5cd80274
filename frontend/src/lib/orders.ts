// The order form's fields and money: typed yuan in, cents out.
import type { Order, OrderInput } from '../api/orders'
import { today, toCents, yuanText } from './format'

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
